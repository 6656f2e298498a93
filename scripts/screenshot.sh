#!/bin/sh
# SPDX-License-Identifier: MIT
# Renews docs/screenshot.png: the program on a private Xvfb server with the demonstration's
# moving test pattern, a name handed over through the clipboard, the aiming guides shown and a
# photo taken; docs/picture-controls.png, the picture controls dialog; and docs/face.png, the
# face outlined over the preview beside the photo framed on it and the centred one.
# Usage: scripts/screenshot.sh [build dir, default build/release]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
[ -d "$build" ] || ./scripts/build.sh release
cmake --build "$build" --target station_driver >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-shot.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$build/tests/e2e/station_driver" "$work/vantrel"
cat >"$work/vantrel.ini" <<'INI'
[network]
server=127.0.0.1
[sources]
Test pattern (moving ball)=videotestsrc pattern=ball is-live=true background-color=0xff4a6fa5 foreground-color=0xfff2d2b6 ! video/x-raw,width=160,height=120,framerate=30/1 ! videoscale ! video/x-raw,width=640,height=480
INI
mkdir -p docs
tests/support/run-under-xvfb.sh --size 800x600x24 "$work/vantrel" --report "$work/report.json" \
    --handover 'photo张三' --screenshot "$(pwd)/docs/screenshot.png" >/dev/null 2>&1
echo "docs/screenshot.png renewed"
# The picture controls dialog on a videobalance source, brightness raised by keyboard.
cmake --build "$build" --target test_picture_controls_dialog >/dev/null
VANTREL_CONTROLS_SCREENSHOT="$(pwd)/docs/picture-controls.png" tests/support/run-under-xvfb.sh \
    --size 800x600x24 "$build/tests/app/test_picture_controls_dialog" >/dev/null 2>&1
echo "docs/picture-controls.png renewed"
# The face's outline over the preview, the photo framed on the face and the centred one.
cmake --build "$build" --target test_face_window >/dev/null
VANTREL_FACE_SCREENSHOT="$(pwd)/docs/face.png" QT_QPA_PLATFORM=offscreen \
    "$build/tests/app/test_face_window" picture >/dev/null 2>&1
echo "docs/face.png renewed"
