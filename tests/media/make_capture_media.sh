#!/usr/bin/env bash
# Generates the capture-time fixtures into OUT (created): photos with EXIF in every container the
# reader knows, RAW-like TIFFs with embedded JPEGs, and ffmpeg videos with a creation time.
# Every photo carries DateTimeOriginal 2024:05:01 10:20:30, Orientation 6, Make/Model.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"

exif_args=(-q -q -overwrite_original -DateTimeOriginal="2024:05:01 10:20:30" -CreateDate="2024:05:01 10:20:31"
  -ModifyDate="2024:05:02 08:00:00" -Orientation#=6 -Make="NIKON CORPORATION" -Model="NIKON Z 6"
  -FNumber=2.8 -ExposureTime=1/250 -ISO=400 -FocalLength=50 -LensModel="NIKKOR Z 50mm f/1.8 S")

vips black base.v 96 64 --bands 3 >/dev/null
vips linear base.v tinted.v "1 1 1" "40 120 200" >/dev/null
vips copy tinted.v photo.jpg[Q=90] >/dev/null
vips copy tinted.v thumb.jpg[Q=80] >/dev/null
vips copy tinted.v preview.jpg[Q=85] >/dev/null
rm -f base.v tinted.v
exiftool "${exif_args[@]}" photo.jpg

heif-enc -q 60 -o photo.heic photo.jpg >/dev/null
cwebp -quiet -metadata exif -q 80 photo.jpg -o photo.webp
vips copy photo.jpg "plain.png[strip]" >/dev/null
cp plain.png photo.png
exiftool "${exif_args[@]}" photo.png
vips copy photo.jpg "photo.tif[strip]" >/dev/null
exiftool "${exif_args[@]}" photo.tif

for kind in dng cr2 tif; do
  /usr/bin/python3 "$here/make_rawlike.py" "raw_$kind.$([ "$kind" = tif ] && echo nef || echo "$kind")" \
    "$kind" preview.jpg thumb.jpg "2024:05:01 10:20:30" 6
done

for ext in mp4 mov; do
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=duration=0.2:size=64x48:rate=10 \
    -c:v libx264 -pix_fmt yuv420p -metadata creation_time=2024-05-01T10:20:30Z "clip.$ext"
done
