#!/bin/sh
# Upload speed against vsftpd on 127.0.0.1, next to curl (active mode, PORT) in the same run:
# a 30 KB photo and a 50 MB file, each timed as a whole process, median of several runs.
# Usage (as root): bench/upload/run.sh <build-dir>   (an optimised build with the benchmarks)
set -eu
build=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
once="$build/bench/upload/bench_upload_once"
user=vantrelftp
password=vantrel-test-pass
[ -x "$once" ] || { echo "run.sh: $once not built" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "run.sh: vsftpd needs root" >&2; exit 1; }
"$here/../../tests/upload/setup-vsftpd-user.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-bench-upload.XXXXXX")
vsftpd_pid=""
cleanup() {
    if [ -n "$vsftpd_pid" ]; then kill "$vsftpd_pid" 2>/dev/null || true; wait "$vsftpd_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
chmod 755 "$work"
mkdir "$work/root" "$work/empty"
chown "$user" "$work/root"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -e "s|@PORT@|$port|" -e "s|@ROOT@|$work/root|" -e "s|@EMPTY@|$work/empty|" \
    -e "s|@MAX_CLIENTS@|20|" "$here/../../tests/support/vsftpd.conf.in" >"$work/vsftpd.conf"
# vsftpd reports start-up errors on descriptor 0.
/usr/sbin/vsftpd "$work/vsftpd.conf" 0>"$work/vsftpd.log" >>"$work/vsftpd.log" 2>&1 &
vsftpd_pid=$!
i=0
until curl -s -o /dev/null "ftp://127.0.0.1:$port/" --user "$user:$password" -P - --disable-eprt -l; do
    i=$((i + 1))
    if [ $i -ge 50 ]; then echo "run.sh: vsftpd did not start:" >&2; cat "$work/vsftpd.log" >&2; exit 1; fi
    sleep 0.1
done

head -c 30720 /dev/urandom >"$work/photo.jpg"
head -c 52428800 /dev/urandom >"$work/large.bin"

export QT_LOGGING_RULES="vantrel.upload.debug=false;vantrel.upload.info=false"
now() { date +%s%N; }
# "median ms (min–max)" of nanosecond values, one a line.
spread() { sort -n | awk '{ v[NR] = $1 } END { printf "%.1f ms (%.1f–%.1f)", v[int((NR + 1) / 2)] / 1e6, v[1] / 1e6, v[NR] / 1e6 }'; }

# bench <label> <file> <runs> <target ratio>
bench() {
    : >"$work/ours"; : >"$work/curl"; : >"$work/ratio"
    n=0
    while [ $n -lt "$3" ]; do
        t0=$(now)
        "$once" "$port" "$user" "$password" "$2" ours.bin || { echo "run.sh: our upload failed" >&2; exit 1; }
        t1=$(now)
        curl -sS --max-time 60 -P - --disable-eprt -T "$2" "ftp://$user:$password@127.0.0.1:$port/curl.bin"
        t2=$(now)
        cmp -s "$2" "$work/root/ours.bin" || { echo "run.sh: uploaded bytes differ" >&2; exit 1; }
        echo $((t1 - t0)) >>"$work/ours"
        echo $((t2 - t1)) >>"$work/curl"
        awk -v o=$((t1 - t0)) -v c=$((t2 - t1)) 'BEGIN { print o / c }' >>"$work/ratio"
        n=$((n + 1))
    done
    ratio=$(sort -n "$work/ratio" | awk '{ v[NR] = $1 } END { printf "%.2f × (%.2f–%.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }')
    median=$(sort -n "$work/ratio" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    verdict=$(awk -v r="$median" -v t="$4" 'BEGIN { print (r <= t ? "met" : "MISSED") }')
    echo "RESULT|upload $1, ours vs curl (active mode, whole process each)|$(spread <"$work/ours")|$(spread <"$work/curl")|$ratio|≤ $4 ×|$verdict"
}

bench "30 KB photo" "$work/photo.jpg" 21 1.0
bench "50 MB file" "$work/large.bin" 7 1.1
