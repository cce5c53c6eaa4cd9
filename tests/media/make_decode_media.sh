#!/usr/bin/env bash
# Generates the decoding and preview fixtures into OUT (created): large gradient JPEGs, grey and
# CMYK JPEGs, 64 x 48 four-colour quadrant JPEGs tagged with every EXIF orientation, PNG, TIFF,
# WebP and GIF with and without an orientation, RAW-like files holding chosen JPEGs (with a
# .ranges file each), files that claim 60,000 x 60,000 pixels, and non-photos under photo names.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"

# A smooth three-band gradient (a ramp from left to right) of W x H saved as NAME (with any vips
# save options in NAME).
gradient() {
  vips grey ramp.v "$1" "$2" --uchar
  vips bandjoin_const ramp.v rgb.v "90 160"
  vips copy rgb.v "$3"
  rm -f ramp.v rgb.v
}
# A flat colour of W x H.
flat() {
  vips black flat.v "$1" "$2" --bands 3
  vips linear flat.v flat2.v "1 1 1" "$4" --uchar
  vips copy flat2.v "$3"
  rm -f flat.v flat2.v
}

gradient 6000 4000 "big.jpg[Q=85]"
gradient 6001 4001 "big_odd.jpg[Q=85]"
gradient 1200 800 "smooth.jpg[Q=90]"
gradient 1200 800 smooth.v
vips extract_band smooth.v grey.v 0
vips copy grey.v "grey.jpg[Q=90]"
vips bandjoin_const smooth.v cmyk4.v 30
vips copy cmyk4.v cmyk.v --interpretation cmyk
vips copy cmyk.v "cmyk.jpg[Q=90]"
exiftool -q -q -overwrite_original -Orientation#=6 cmyk.jpg
rm -f smooth.v grey.v cmyk4.v cmyk.v

flat 160 120 thumb160.jpg "200 40 40"
flat 320 240 thumb320.jpg "40 200 40"
gradient 1620 1080 "preview1620.jpg[Q=80]"
gradient 800 600 "first800.jpg[Q=80]"
flat 800 600 second800.jpg "90 90 200"
gradient 1200 800 "outer1200.jpg[Q=80]"
flat 640 480 side640.jpg "10 120 240"
flat 639 639 side639.jpg "240 120 10"
flat 1000 1000 "inner1000.jpg[Q=50]" "70 70 70"
flat 16 16 tiny.jpg "128 128 128"

/usr/bin/python3 "$here/make_odd_files.py" "$out" tiny.jpg

for o in 1 2 3 4 5 6 7 8; do
  vips copy quadrant.ppm "quad_$o.jpg[Q=95]"
  exiftool -q -q -overwrite_original -Orientation#=$o "quad_$o.jpg"
done
vips copy quadrant640.ppm "quad640.jpg[Q=95]"
exiftool -q -q -overwrite_original -Orientation#=1 quad640.jpg
for ext in png tif webp gif; do
  vips copy quadrant.ppm "plain.$ext"
done
for ext in png tif webp; do
  cp "plain.$ext" "oriented6.$ext"
  exiftool -q -q -overwrite_original -Orientation#=6 "oriented6.$ext"
done
cp plain.png png_bytes.jpg
heif-enc -q 60 -o photo.heic quad_1.jpg >/dev/null

# 16-bit white, and grey with alpha.
vips black w.v 8 8 --bands 3
vips linear w.v w16.v "1 1 1" "65535 65535 65535"
vips cast w16.v w16u.v ushort
vips copy w16u.v white16.png --interpretation rgb16
vips black g.v 8 8 --bands 2
vips linear g.v ga.v "1 1" "100 255" --uchar
vips copy ga.v grey_alpha.png --interpretation b-w
rm -f w.v w16.v w16u.v g.v ga.v

pieces() { /usr/bin/python3 "$here/make_jpeg_container.py" "$@"; }
pieces raw_largest.cr2 plain:thumb160.jpg plain:preview1620.jpg plain:big.jpg
pieces raw_small_only.nef plain:thumb160.jpg plain:thumb320.jpg
pieces raw_tie.nef plain:first800.jpg plain:second800.jpg
pieces raw_nested.nef cut:outer1200.jpg:first800.jpg
pieces raw_640.nef plain:thumb160.jpg plain:side640.jpg
pieces raw_639.nef plain:side639.jpg
pieces raw_app1.nef app1:first800.jpg:inner1000.jpg
# The RAW says 8 in its own IFD0; its embedded preview says 1.
/usr/bin/python3 "$here/make_rawlike.py" raw_orient8.dng dng quad640.jpg thumb160.jpg "2024:05:01 10:20:30" 8
