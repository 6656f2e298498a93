#!/bin/sh
# Builds the optimised preset and runs every benchmark, then prints all figures in one table
# with their targets. The upload benchmark needs root (vsftpd); the capture one runs on Xvfb.
# Usage: bench/run-all.sh
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh release >/dev/null
build=$(pwd)/build/release
out=$(mktemp "${TMPDIR:-/tmp}/vantrel-bench.XXXXXX")
trap 'rm -f "$out"' EXIT

echo "== capture (live 1080p preview under Xvfb)"
bench/capture/run.sh "$build" | tee -a "$out"
echo "== photo (take and save)"
tests/support/isolate.sh "$build/bench/photo/bench_photo" | tee -a "$out"
echo "== upload (vsftpd on 127.0.0.1, next to curl)"
if [ "$(id -u)" -eq 0 ]; then
    bench/upload/run.sh "$build" | tee -a "$out"
else
    echo "RESULT|upload (needs root for vsftpd)|not run|-|MISSED" | tee -a "$out"
fi

echo
grep '^RESULT|' "$out" | awk -F'|' '
    BEGIN { printf "%-58s %-16s %-12s %s\n", "figure", "measured", "target", ""; }
    { printf "%-58s %-16s %-12s %s\n", $2, $3, $4, $5 }'
