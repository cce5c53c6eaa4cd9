#!/usr/bin/env bash
# Generates the photo-embedding fixtures into OUT (created): flat red, grey and blue JPEGs and a
# RAW-like ".NEF" holding the red one; gradient JPEGs of the sizes the geometry checks decode to;
# a 672 x 432 picture whose 16 x 16 patches each have a colour of their own, stored plainly and
# turned for EXIF orientation 6, each with the libvips command line's upright decode of it as a
# PNG; and photos under names of kinds that are not searched.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"

# A flat colour "R G B" of W x H saved as NAME.
flat() {
  vips black flat.v "$1" "$2" --bands 3
  vips linear flat.v flat2.v "1 1 1" "$4" --uchar
  vips copy flat2.v "$3"
  rm -f flat.v flat2.v
}
# A gradient of W x H saved as NAME.
gradient() {
  vips grey ramp.v "$1" "$2" --uchar
  vips bandjoin_const ramp.v rgb.v "90 160"
  vips copy rgb.v "$3"
  rm -f ramp.v rgb.v
}

flat 480 320 "red.jpg[Q=95]" "255 0 0"
flat 480 320 "grey.jpg[Q=95]" "128 128 128"
flat 480 320 "blue.jpg[Q=95]" "0 0 255"
# A camera's preview is at least 640 pixels on its long side.
flat 960 640 "red_preview.jpg[Q=95]" "255 0 0"
flat 160 120 "red_thumb.jpg[Q=80]" "255 0 0"
/usr/bin/python3 "$here/make_rawlike.py" red.NEF tif red_preview.jpg red_thumb.jpg

for size in 1000x750 768x512 1152x768 768x768 200x100; do
  gradient "${size%x*}" "${size#*x}" "g$size.jpg[Q=90]"
done

/usr/bin/python3 - <<'PY'
# 42 x 27 patches, patch k (in rows from the top) filled with its own colour.
w, h, side = 672, 432, 16
rows = []
for y in range(h):
    row = bytearray()
    for x in range(w):
        k = (y // side) * (w // side) + x // side
        row += bytes((k % 256, 20 + 50 * (k // 256), 255 - (k * 7) % 256))
    rows.append(bytes(row))
open("patches.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + b"".join(rows))
PY
vips copy patches.ppm "patches.jpg[Q=100,subsample_mode=off]"
vips copy patches.jpg patches_decoded.png
# Stored a quarter turn anticlockwise, so orientation 6 (turn clockwise to view) shows it upright.
vips rot patches.ppm stored.v d270
vips copy stored.v "patches_rot6.jpg[Q=100,subsample_mode=off]"
exiftool -q -q -overwrite_original -Orientation#=6 patches_rot6.jpg
vips autorot patches_rot6.jpg rot6.v
vips copy rot6.v patches_rot6_decoded.png
rm -f patches.ppm stored.v rot6.v

vips copy red.jpg plain.tif
vips copy red.jpg plain.png
vips copy red.jpg plain.webp
cp red.jpg plain.heic
cp red.jpg clip.m2ts
