#!/bin/sh
# Installs what is needed, builds the debug and the sanitizer builds and runs every test; the
# thread sanitizer build runs the tests that use threads (label "threads"); then clang-tidy
# (.clang-tidy) over every source file.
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
    echo "== $preset tests"
    ctest --preset "$preset"
done
echo "== clang-tidy"
run-clang-tidy -p build/debug -quiet -j "$(nproc)" "^$(pwd)/(?!build/).*\.(c|cpp)\$" >build/clang-tidy.log 2>&1 ||
    { sed 's/\x1b\[[0-9;]*m//g' build/clang-tidy.log >&2; exit 1; }
