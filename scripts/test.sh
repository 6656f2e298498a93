#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what is needed, builds the debug, address- and thread-sanitizer builds and the Debian
# package, checks the package and its desktop files, runs every test (the thread-sanitizer build
# the tests that use threads, label "threads"), then clang-tidy (.clang-tidy) over every source.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
if [ "$(id -u)" -eq 0 ]; then
    # The vsftpd tests log in as a local user of their own.
    ./tests/upload/setup-vsftpd-user.sh
fi
for preset in debug asan tsan; do
    echo "== $preset build"
    ./scripts/build.sh "$preset"
done

echo "== package"
deb=$(./scripts/package.sh)
echo "$deb"
# The files exactly as the package ships them.
tree=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-deb.XXXXXX")
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
echo "== desktop-file-validate"
# It prints nothing for a clean file; hints count as failures too.
report=$(desktop-file-validate "$tree"/usr/share/applications/*.desktop 2>&1) || true
if [ -n "$report" ]; then
    echo "$report"
    exit 1
fi
echo "== appstreamcli validate-tree"
appstreamcli validate-tree --no-net "$tree"
echo "== lintian"
# Its informational and pedantic tags too (an unstripped section, say): none is expected.
lintian --fail-on error,warning,info,pedantic --info --pedantic "$deb"

# ctest shows a skipped test as "***Skipped" only: the reasons come from its results file, also
# when a test failed.
for preset in debug asan tsan; do
    echo "== $preset tests"
    status=0
    ctest --preset "$preset" --output-junit test-results.xml --test-output-size-passed 10000000 ||
        status=$?
    ./tests/support/skips.py report "build/$preset/test-results.xml" || status=1
    [ "$status" -eq 0 ] || exit "$status"
done
echo "== clang-tidy"
run-clang-tidy -p build/debug -quiet -j "$(nproc)" "^$(pwd)/(?!build/).*\.(c|cpp)\$" >build/clang-tidy.log 2>&1 ||
    { sed 's/\x1b\[[0-9;]*m//g' build/clang-tidy.log >&2; exit 1; }
