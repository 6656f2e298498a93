#!/bin/sh
# SPDX-License-Identifier: MIT
# cmake --install lays out the program and its desktop identity under the one application id:
# desktop entry, metainfo, icons, manual page, logging categories and documentation.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -eu
id=io.github.vantrel.Vantrel
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
status=0
fail() { echo "$*"; status=1; }
for f in bin/vantrel share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg share/man/man1/vantrel.1.gz \
         share/qlogging-categories6/vantrel.categories share/doc/vantrel/vantrel.ini.example \
         share/doc/vantrel/copyright share/doc/vantrel/changelog.gz; do
    [ -f "$prefix/$f" ] || fail "missing: $f"
done
# Each PNG has the size its folder names.
for size in 16 32 48 72; do
    png=$prefix/share/icons/hicolor/${size}x$size/apps/$id.png
    file "$png" 2>&1 | grep -q "PNG image data, $size x $size," || fail "not a ${size}x$size PNG: $png"
done
[ -x "$prefix/bin/vantrel" ] || fail "bin/vantrel is not executable"
desktop=$prefix/share/applications/$id.desktop
grep -qx 'Exec=vantrel' "$desktop" || fail "bad Exec"
grep -qx "Icon=$id" "$desktop" || fail "bad Icon"
metainfo=$prefix/share/metainfo/$id.metainfo.xml
grep -q "<id>$id</id>" "$metainfo" || fail "metainfo: wrong id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "metainfo: launchable is not $id.desktop"
version=$(sed -n 's/^project(vantrel VERSION \([0-9.]*\) .*/\1/p' "$2/CMakeLists.txt")
grep -q "<release version=\"$version\" date=\"[0-9-]*\">" "$metainfo" ||
    fail "metainfo: no release $version"
zcat "$prefix/share/man/man1/vantrel.1.gz" | grep -q "^\.TH VANTREL 1 .*\"Vantrel $version\"" ||
    fail "manual page: not version $version"
# Every logging category the code declares (each library's generated log.cpp, and any written by
# hand) is listed for QT_LOGGING_RULES and its tools, and the README's Logging table describes the
# listed ones as the file does.
categories=$prefix/share/qlogging-categories6/vantrel.categories
for category in $({ grep -rhoE --include='*.cpp' --exclude-dir=build --exclude-dir=tests \
                        --exclude-dir=bench 'Q_LOGGING_CATEGORY\([A-Za-z]+, *"[a-z.]+"' "$2"
                    grep -rhoE --include=log.cpp 'Q_LOGGING_CATEGORY\([A-Za-z]+, *"[a-z.]+"' "$1"
                  } | sed 's/.*"\(.*\)"/\1/'); do
    grep -q "^$category " "$categories" ||
        fail "logging category $category is not in vantrel.categories"
done
sed -n 's/^\([a-z.]*\) Vantrel: \(.*\) DEFAULT_SEVERITY \[DEBUG\]$/\1 \2/p' "$categories" |
    sort >"$prefix/listed"
[ -s "$prefix/listed" ] || fail "vantrel.categories lists no category"
sed -n 's/^| `\(vantrel\.[a-z.]*\)` | \(.*\) |$/\1 \2/p' "$2/README.md" | sort >"$prefix/documented"
diff -u "$prefix/listed" "$prefix/documented" ||
    fail "the README's Logging table (+) and vantrel.categories (-) differ"

# Nothing but the program is installed: no test or benchmark binaries.
extra=$(find "$prefix/bin" -type f ! -name vantrel)
[ -z "$extra" ] || fail "unexpected: $extra"
exit $status
