#!/bin/sh
# Runs the capture benchmark of an already built tree under a private Xvfb server.
# Usage: bench/capture/run.sh <build dir>
set -eu
build=${1:?usage: run.sh <build dir>}
here=$(dirname "$(readlink -f "$0")")
exec "$here/../../tests/support/run-under-xvfb.sh" "$build/bench/capture/bench_capture"
