#!/bin/sh
# Installs what is needed, builds the debug and the sanitizer builds and runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
if [ "$(id -u)" -eq 0 ]; then
    # The vsftpd tests log in as a local user of their own.
    ./tests/upload/setup-vsftpd-user.sh
fi
for preset in debug asan; do
    echo "== $preset build"
    ./scripts/build.sh "$preset"
    echo "== $preset tests"
    ctest --preset "$preset"
done
