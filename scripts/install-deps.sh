#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs every Debian 12 package needed to build, run and test Vantrel.
# Idempotent; run as root, or as a user who may sudo. With every package present it needs
# neither.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-qpa-plugins libgl-dev
libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools gstreamer1.0-x
libjpeg62-turbo-dev libjpeg-turbo-progs libsodium-dev
libopencv-objdetect-dev libopencv-imgproc-dev libopencv-core-dev opencv-data python3-skimage
fonts-wqy-microhei libfontconfig-dev
googletest libgtest-dev
xvfb xauth xclip x11-utils xdotool imagemagick openbox libxcb1-dev libxcb-xfixes0-dev libxcb-shm0-dev
python3 python3-pyftpdlib python3-openssl vsftpd curl openssl libssl-dev jq
nftables iproute2 clang-tidy hyperfine linux-perf strace
lintian appstream desktop-file-utils dpkg-dev fakeroot file librsvg2-bin
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    echo "install-deps: all packages present"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "install-deps: missing packages:$missing" >&2
        echo "install-deps: run this script as root, or install sudo" >&2
        exit 1
    fi
    SUDO="sudo"
fi
echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
# vsftpd's package starts a system service; tests run their own instances.
$SUDO apt-get install -y --no-install-recommends $missing
