#!/bin/sh
# SPDX-License-Identifier: MIT
# Configures and builds one preset (default: release). Usage: scripts/build.sh [preset]
set -eu
cd "$(dirname "$0")/.."
preset=${1:-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
