#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails when a C or C++ file of the source tree differs from what clang-format (.clang-format at
# the root) makes of it, and names the files. Usage: check-format.sh SOURCE_DIR
set -eu
cd "$1"
files=$(find . \( -path ./build -o -path ./out -o -path ./.git \) -prune -o \
             \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -type f -print | sort)
[ -n "$files" ] || { echo "check-format: no C or C++ files under $1" >&2; exit 1; }
# shellcheck disable=SC2086 # file names of this tree have no blanks
clang-format --dry-run -Werror $files
