#!/bin/sh
# SPDX-License-Identifier: MIT
# Redraws the program's pictures with ImageMagick. The PNGs are committed; run this only to
# change them. Sizes and depths: three 16x16 button glyphs and the 72x72 window icon at 24 bits,
# the application icon at 16 and 48 (256 colours) and 32 and 48 (24 bits).
# vantrel.svg, the scalable application icon, is the portrait below drawn by hand in the same
# 72-pixel units: change the two together.
set -eu
cd "$(dirname "$0")"
face='#ece9d8'
# Take: a camera.
convert -size 16x16 xc:"$face" -fill '#303840' -draw 'roundrectangle 1,4 14,13 2,2' \
    -fill '#303840' -draw 'rectangle 5,2 10,4' -fill '#8ab4e8' -draw 'circle 7.5,8.5 7.5,5.5' \
    -fill '#1c2a40' -draw 'circle 7.5,8.5 7.5,7' -fill '#f0c040' -draw 'point 12,6' \
    PNG24:take.png
# Save: a floppy disk.
convert -size 16x16 xc:"$face" -fill '#2a52a0' -draw 'rectangle 1,1 14,14' \
    -fill '#f4f4f4' -draw 'rectangle 4,1 11,6' -fill '#2a52a0' -draw 'rectangle 9,2 10,5' \
    -fill '#d0d0d0' -draw 'rectangle 3,9 12,14' PNG24:save.png
# Exit: an open door with an arrow.
convert -size 16x16 xc:"$face" -fill '#8a5a2a' -draw 'rectangle 2,1 9,14' \
    -fill '#f8f8f8' -draw 'rectangle 4,3 9,12' -stroke '#c02020' -strokewidth 2 \
    -draw 'line 7,8 14,8' -draw 'line 11,5 14,8' -draw 'line 11,11 14,8' PNG24:exit.png
# Window and application icon: a portrait frame with a head and shoulders.
portrait() {
    s=$1
    convert -size 72x72 xc:'#2c5aa0' -fill '#f7f7f2' -draw 'rectangle 14,4 57,67' \
        -fill '#5a7fb8' -draw 'circle 36,28 36,16' -draw 'ellipse 36,66 18,16 180,360' \
        -fill white -draw 'rectangle 14,58 57,67' -fill '#202020' -draw 'rectangle 22,61 49,63' \
        -resize "${s}x${s}" "$2"
}
portrait 72 PNG24:window-72.png
portrait 16 PNG8:vantrel-16.png
portrait 32 PNG24:vantrel-32.png
portrait 48 PNG24:vantrel-48.png
portrait 48 PNG8:vantrel-48-256.png
