#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the optimised preset, runs every benchmark and prints all figures in one Markdown table:
# the program's figure, its peer's, their ratio (each median (min–max) over alternating pairs),
# the target and the verdict. The upload benchmark needs root (vsftpd); the program's own
# figures are taken on a private Xvfb server. Settings: see bench/station/run.py.
# Usage: bench/run-all.sh
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh release >/dev/null
build=$(pwd)/build/release
out=$(mktemp "${TMPDIR:-/tmp}/vantrel-bench.XXXXXX")
trap 'rm -f "$out"' EXIT

echo "== the program through its window, next to GStreamer and a bare Qt window (Xvfb)"
tests/support/run-under-xvfb.sh /usr/bin/python3 bench/station/run.py "$build" | tee -a "$out"
echo "== save, next to cjpeg and the same durable write"
tests/support/isolate.sh "$build/bench/photo/bench_photo" "$build" | tee -a "$out"
echo "== face detection per frame, and the memory of the watch"
tests/support/isolate.sh "$build/bench/face/bench_face" | tee -a "$out"
echo "== upload (vsftpd on 127.0.0.1, next to curl)"
if [ "$(id -u)" -eq 0 ]; then
    bench/upload/run.sh "$build" | tee -a "$out"
else
    echo "RESULT|upload (needs root for vsftpd)|not run|-|-|-|MISSED" | tee -a "$out"
fi

echo
echo "| figure | program | peer | ratio | target | |"
echo "|---|---|---|---|---|---|"
grep '^RESULT|' "$out" | sed -e 's/^RESULT//' -e 's/|/ | /g' -e 's/^ //' -e 's/$/ |/'
