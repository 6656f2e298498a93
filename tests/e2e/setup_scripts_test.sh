#!/bin/sh
# SPDX-License-Identifier: MIT
# scripts/install-deps.sh and scripts/run.sh on machines they cannot change: commands of this
# test's own stand in for id, dpkg-query, sudo, apt-get and cmake (each logs its call), and
# nothing else is on PATH. Usage: setup_scripts_test.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir "$bin"
for tool in dirname grep ls nproc cat; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
# The user id is $FAKE_UID; every package but $FAKE_MISSING is installed.
cat >"$bin/id" <<'SH'
#!/bin/sh
echo "$FAKE_UID"
SH
cat >"$bin/dpkg-query" <<'SH'
#!/bin/sh
echo "dpkg-query" >>"$FAKE_LOG"
for p; do :; done
[ "$p" = "$FAKE_MISSING" ] && exit 1
printf 'install ok installed'
SH
for tool in sudo apt-get cmake; do
    printf '#!/bin/sh\necho "%s $*" >>"$FAKE_LOG"\n' "$tool" >"$work/$tool"
done
# Only the stand-ins: chmod on the links would reach the real tools.
chmod +x "$bin/id" "$bin/dpkg-query" "$work/sudo" "$work/apt-get" "$work/cmake"
cp "$work/apt-get" "$work/cmake" "$bin/"

status=0
fail() { echo "FAIL: $*"; status=1; }
# Runs a script with the stand-ins: FAKE_UID, FAKE_MISSING; output in $out, calls in $log.
run() {
    script=$1
    shift
    : >"$work/log"
    code=0
    out=$(env -i PATH="$bin" FAKE_LOG="$work/log" "$@" /bin/sh "$source_dir/scripts/$script" 2>&1) ||
        code=$?
    log=$(cat "$work/log")
}

# An ordinary user without sudo: the missing packages and what to do, nothing run.
run install-deps.sh FAKE_UID=1000 FAKE_MISSING=xclip
[ "$code" -eq 1 ] || fail "no sudo: exit $code, not 1"
echo "$out" | grep -q "install-deps: missing packages: xclip" || fail "no sudo: $out"
echo "$out" | grep -q "run this script as root, or install sudo" || fail "no sudo: $out"
echo "$log" | grep -q "apt-get" && fail "no sudo: apt-get ran: $log"

# Every package present: done, without sudo.
run install-deps.sh FAKE_UID=1000 FAKE_MISSING=
[ "$code" -eq 0 ] || fail "all present: exit $code: $out"
echo "$out" | grep -q "all packages present" || fail "all present: $out"

# With sudo, through sudo; as root, directly.
cp "$work/sudo" "$bin/sudo"
run install-deps.sh FAKE_UID=1000 FAKE_MISSING=xclip
[ "$code" -eq 0 ] || fail "sudo: exit $code: $out"
echo "$log" | grep -qx "sudo apt-get install -y --no-install-recommends xclip" ||
    fail "sudo: $log"
run install-deps.sh FAKE_UID=0 FAKE_MISSING=xclip
[ "$code" -eq 0 ] || fail "root: exit $code: $out"
echo "$log" | grep -qx "apt-get install -y --no-install-recommends xclip" || fail "root: $log"
echo "$log" | grep -q "sudo" && fail "root went through sudo: $log"

# run.sh without a display says so before installing or building anything.
run run.sh FAKE_UID=1000 FAKE_MISSING=
[ "$code" -eq 1 ] || fail "run.sh without a display: exit $code: $out"
echo "$out" | grep -q "no X display" || fail "run.sh without a display: $out"
[ -z "$log" ] || fail "run.sh without a display went on: $(echo "$log" | head -n 3)"
exit $status
