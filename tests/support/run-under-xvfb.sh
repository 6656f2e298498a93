#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command (a test, or the whole program) on a private Xvfb server with fresh user
# folders (see isolate.sh). The server is stopped by its PID when the command ends.
# Usage: run-under-xvfb.sh [--size WxHxD] command [args...]
set -eu
size=1280x1024x24
if [ "${1:-}" = "--size" ]; then size=$2; shift 2; fi
here=$(dirname "$(readlink -f "$0")")

fifo_dir=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-xvfb.XXXXXX")
mkfifo "$fifo_dir/displayfd"
Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset 3>"$fifo_dir/displayfd" \
    >"$fifo_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() {
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$fifo_dir"
}
trap cleanup EXIT INT TERM
# Xvfb writes its display number to the fd once it accepts clients; bounded by timeout.
display=$(timeout 20 head -n 1 "$fifo_dir/displayfd" || true)
if [ -z "$display" ]; then
    echo "run-under-xvfb: Xvfb did not start:" >&2
    cat "$fifo_dir/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
export VANTREL_XVFB=1
status=0
"$here/isolate.sh" "$@" || status=$?
exit $status
