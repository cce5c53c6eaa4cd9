#!/usr/bin/env bash
# Generates the cull analysis fixtures into OUT (created):
#   shoot/        a small shoot: burst_1..4.jpg (one textured scene, shifted by a few pixels, with
#                 noise and ±3 % exposure), blurred.jpg (burst_1 through gaussblur), portrait.jpg
#                 (1000×1500), scene2.jpg (another scene, no EXIF), small.png (300×200) and
#                 raw_tagged.nef (a RAW-like file whose embedded preview carries the exposure tags)
#   big.jpg       6000×4000
#   raw_facts16.nef, raw_facts17.nef
#                 RAW-like files whose exposure facts sit only in their 16th / 17th TIFF header
# The bursts, the portrait and big.jpg carry ExposureTime 1/250, FNumber 2.8, FocalLength 35,
# ISO 400, LensModel "VV 35mm F2.8 Test" and DateTimeOriginal 2024:05:01 10:20:30.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/shoot"
cd "$out"

tags=(-q -q -overwrite_original -DateTimeOriginal="2024:05:01 10:20:30" -Make="VV" -Model="VV Test Body"
  -ExposureTime=1/250 -FNumber=2.8 -FocalLength=35 -ISO=400 -LensModel="VV 35mm F2.8 Test")

# A coloured texture of W×H: three Perlin fields of two cell sizes, so it has edges at several scales.
scene() {
  local w=$1 h=$2 seed=$3 name=$4
  for band in 0 1 2; do
    vips perlin "c$band.v" "$w" "$h" --cell-size 24 --uchar --seed $((seed * 10 + band))
    vips perlin "f$band.v" "$w" "$h" --cell-size 6 --uchar --seed $((seed * 10 + band + 5))
    vips add "c$band.v" "f$band.v" "s$band.v"
  done
  vips bandjoin "s0.v s1.v s2.v" joined.v
  vips linear joined.v "$name" 0.5 0 --uchar
  rm -f c?.v f?.v s?.v joined.v
}

scene 1840 1240 1 base.v
i=0
for shift in "0 0" "6 3" "12 5" "3 9"; do
  i=$((i + 1))
  set -- $shift
  gain=$(case $i in 2) echo 1.03 ;; 3) echo 0.97 ;; *) echo 1 ;; esac)
  vips crop base.v frame.v "$1" "$2" 1800 1200
  vips gaussnoise noise.v 1800 1200 --sigma 4 --mean 0
  vips bandjoin "noise.v noise.v noise.v" noise3.v
  vips add frame.v noise3.v noisy.v
  vips linear noisy.v lit.v "$gain" 0
  vips cast lit.v "shoot/burst_$i.jpg[Q=90]" uchar
  rm -f frame.v noise.v noise3.v noisy.v lit.v
done
vips gaussblur shoot/burst_1.jpg blurred.v 4
vips copy blurred.v "shoot/blurred.jpg[Q=90]"
vips crop base.v portrait.v 400 0 1000 1240
vips resize portrait.v portrait_big.v 1.21
vips crop portrait_big.v "shoot/portrait.jpg[Q=90]" 0 0 1000 1500
scene 1800 1200 2 second.v
vips copy second.v "shoot/scene2.jpg[Q=90]"
vips crop second.v "shoot/small.png" 100 100 300 200
vips resize base.v huge.v 3.3
vips crop huge.v "big.jpg[Q=85]" 0 0 6000 4000
rm -f base.v blurred.v portrait.v portrait_big.v second.v huge.v
exiftool "${tags[@]}" shoot/burst_?.jpg shoot/blurred.jpg shoot/portrait.jpg big.jpg

# RAW-like files around a 1024×683 preview cut from the scene.
vips resize shoot/burst_1.jpg preview.v 0.569
vips crop preview.v "preview.jpg[strip]" 0 0 1024 683
vips thumbnail shoot/burst_1.jpg "thumb.jpg[strip]" 160
cp preview.jpg tagged_preview.jpg
exiftool "${tags[@]}" tagged_preview.jpg
/usr/bin/python3 "$here/make_rawlike.py" shoot/raw_tagged.nef tif tagged_preview.jpg thumb.jpg "2024:05:01 10:20:30" 1
/usr/bin/python3 "$here/make_rawlike.py" plain_raw.nef tif preview.jpg thumb.jpg "2024:05:01 10:20:30" 1
exiftool -q -q -overwrite_original -ExposureTime=1/250 -FNumber=2.8 -FocalLength=35 -ISO=400 \
  -LensModel="VV 35mm F2.8 Test" thumb.jpg
# The RAW's own header is the first TIFF header; junk headers follow the file, then the facts
# (the TIFF block of the tagged thumbnail's EXIF).
/usr/bin/python3 - plain_raw.nef thumb.jpg <<'PY'
import sys
raw, tagged = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
for sig in (b'II*\0', b'MM\0*'):
    extra = raw.count(sig) - (1 if sig == b'II*\0' else 0)
    assert extra == 0, 'the RAW-like file holds %d stray TIFF headers' % extra
start = tagged.index(b'Exif\0\0') + 6
facts = tagged[start:]
junk = b'II*\0' + b'\xff' * 12
for nth in (16, 17):
    open('raw_facts%d.nef' % nth, 'wb').write(raw + junk * (nth - 2) + facts)
PY
rm -f preview.v preview.jpg tagged_preview.jpg thumb.jpg plain_raw.nef
