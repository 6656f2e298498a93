#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian package vantrel_<version>_<arch>.deb into OUTPUT_DIR (default: out/) and
# prints its path. A build of its own (build/package): installed under /usr, Debian's compiler
# flags, no tests or benchmarks. Usage: scripts/package.sh [OUTPUT_DIR]
set -eu
cd "$(dirname "$0")/.."
out=$(mkdir -p "${1:-out}" && cd "${1:-out}" && pwd)
build=build/package
# Debian's optimisation and hardening flags, all of the hardening (also bindnow). CMake reads no
# CPPFLAGS, so the preprocessor's (fortify) go with the compilers' flags.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_FLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
    -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" >&2
# cpack writes its staging tree into the build folder; only the .deb goes to the output folder.
(cd "$build" && cpack -G DEB -B "$PWD/_cpack" >&2)
deb=$(ls "$build"/_cpack/vantrel_*.deb)
mv -f "$deb" "$out/"
echo "$out/$(basename "$deb")"
