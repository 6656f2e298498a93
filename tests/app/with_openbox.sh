#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command on the current X display (see run-under-xvfb.sh) under the Openbox window
# manager, which is started first and stopped by its PID afterwards.
# Usage: with_openbox.sh command [args...]
set -eu
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true' EXIT INT TERM
# Openbox manages the display once its check window is on the root window; bounded.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ]; then
        echo "with_openbox: Openbox did not start" >&2
        exit 1
    fi
    sleep 0.1
done
export VANTREL_WINDOW_MANAGER=openbox
status=0
"$@" || status=$?
exit $status
