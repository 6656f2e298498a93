#!/bin/sh
# SPDX-License-Identifier: MIT
# Upload speed and CPU against vsftpd on 127.0.0.1, next to curl (active mode, PORT) in the same
# run: a 30 KB photo and a 50 MB file, each run a whole process (bench/upload/compare.py).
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

export QT_LOGGING_RULES="vantrel.upload.debug=false;vantrel.upload.info=false"
/usr/bin/python3 "$here/compare.py" "$once" "$port" "$user" "$password" "$work" "$work/root"
