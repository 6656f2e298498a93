#!/bin/sh
# SPDX-License-Identifier: MIT
# The demonstration for a machine without a camera: a moving test pattern, colour bars and a
# still photograph with a face (python3-skimage's astronaut) as the video sources,
# a local FTP server on 127.0.0.1, and a temporary station folder with its own settings, outbox
# and journal.
# Usage: scripts/demo.sh path/to/vantrel
set -eu
bin=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
demo=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-demo.XXXXXX")
mkdir -p "$demo/station" "$demo/server" "$demo/config" "$demo/data" "$demo/state"

# An unpacked program saves photos in its own folder, so the station folder is the photo folder.
cp "$bin" "$demo/station/vantrel"

/usr/bin/python3 "$here/demo-ftp-server.py" "$demo/server" operator demo-password \
    "$demo/ftp-port" >"$demo/ftp.log" 2>&1 &
ftp_pid=$!
trap 'kill "$ftp_pid" 2>/dev/null || true; wait "$ftp_pid" 2>/dev/null || true' EXIT INT TERM
tries=0
while [ ! -s "$demo/ftp-port" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$ftp_pid" 2>/dev/null; then
        echo "demo: the FTP server did not start:" >&2
        cat "$demo/ftp.log" >&2
        exit 1
    fi
    sleep 0.1
done
port=$(cat "$demo/ftp-port")
astronaut=/usr/lib/python3/dist-packages/skimage/data/astronaut.png

cat >"$demo/station/vantrel.ini" <<INI
; Demonstration deployment: see README.md, "The deployment file".
[network]
server=127.0.0.1
user=operator
password=demo-password

[ftp]
port=$port

[upload]
retry=on
journal=on

[capture]
face=frame

[sources]
Test pattern (moving ball)=videotestsrc pattern=ball is-live=true background-color=0xff4a6fa5 foreground-color=0xfff2d2b6 ! video/x-raw,width=160,height=120,framerate=30/1 ! videoscale ! video/x-raw,width=640,height=480
Colour bars 1280x720=videotestsrc pattern=smpte is-live=true ! video/x-raw,width=1280,height=720,framerate=30/1
A face (still photograph)=filesrc location=$astronaut ! pngdec ! imagefreeze is-live=true ! videoconvert ! video/x-raw,framerate=30/1
INI

echo "Vantrel demonstration"
echo "  photos are saved in:      $demo/station"
echo "  the FTP server stores in: $demo/server (127.0.0.1:$port)"
echo "  the outbox and journal:   $demo/state/vantrel"
echo "  choose a source under 视频来源, type a name, then 拍照 and 保存."
# Fresh settings, so the deployment's defaults apply and no real settings are touched.
XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/data" XDG_STATE_HOME="$demo/state" \
    "$demo/station/vantrel" || status=$?
exit "${status:-0}"
