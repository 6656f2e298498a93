#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what is needed, builds the program and runs it: with the machine's cameras when it
# has any, otherwise as the demonstration (scripts/demo.sh).
set -eu
cd "$(dirname "$0")/.."
# Before the packages and the build, which take a while, the display the program needs.
if [ -z "${DISPLAY:-}" ]; then
    echo "run: no X display (DISPLAY is not set); start it from a desktop session." >&2
    exit 1
fi
./scripts/install-deps.sh
./scripts/build.sh release
bin=build/release/app/vantrel
if ls /dev/video* >/dev/null 2>&1; then
    exec "$bin"
fi
exec ./scripts/demo.sh "$bin"
