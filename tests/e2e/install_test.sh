#!/bin/sh
# cmake --install lays out the program, its desktop entry, icons and example deployment file.
# Usage: install_test.sh BUILD_DIR
set -eu
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
status=0
for f in bin/vantrel share/applications/vantrel.desktop share/vantrel/vantrel.ini.example \
         share/icons/hicolor/16x16/apps/vantrel.png share/icons/hicolor/32x32/apps/vantrel.png \
         share/icons/hicolor/48x48/apps/vantrel.png share/icons/hicolor/72x72/apps/vantrel.png; do
    [ -f "$prefix/$f" ] || { echo "missing: $f"; status=1; }
done
[ -x "$prefix/bin/vantrel" ] || { echo "bin/vantrel is not executable"; status=1; }
grep -qx 'Exec=vantrel' "$prefix/share/applications/vantrel.desktop" || { echo "bad Exec"; status=1; }
grep -qx 'Icon=vantrel' "$prefix/share/applications/vantrel.desktop" || { echo "bad Icon"; status=1; }
# Nothing but the program is installed: no test or benchmark binaries.
extra=$(find "$prefix/bin" -type f ! -name vantrel)
[ -z "$extra" ] || { echo "unexpected: $extra"; status=1; }
exit $status
