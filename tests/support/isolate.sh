#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command with fresh, private HOME and XDG folders, so that no test reads or writes a
# real user's settings, key or pictures. The folders are removed afterwards.
# Without an X server of its own the command gets Qt's offscreen platform.
set -eu
root=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-test.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/state" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home"
export XDG_CONFIG_HOME="$root/config"
export XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache"
export XDG_STATE_HOME="$root/state"
export XDG_RUNTIME_DIR="$root/runtime"
export VANTREL_TEST_ROOT="$root"
if [ -z "${VANTREL_XVFB:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
    unset DISPLAY
fi
"$@"
