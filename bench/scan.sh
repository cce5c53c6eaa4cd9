#!/usr/bin/env bash
# Source scan benchmark: walking a generated card of 20,000 files and reading every capture record
# (JPEG, HEIC and RAW-like files with EXIF, MP4 videos), with a cold source-facts cache and again
# with the filled cache as after a restart, against `find -printf` (the walk alone) and
# `exiftool -fast2 -r -DateTimeOriginal` (the dates alone) over the same tree, in the same run.
# A ratio below 1 means we are faster.
# Usage: bench/scan.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_FILES: count)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
driver="$build/bench/scan_bench"
[ -x "$driver" ] || cmake --build "$build" --target scan_bench >/dev/null
files=${BENCH_FILES:-20000}

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-scan-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$root/tests/media/make_capture_media.sh" "$work/media" >/dev/null
card="$work/card"
echo "making $files files in $card"
samples=(photo.jpg photo.jpg photo.jpg photo.jpg raw_cr2.cr2 raw_dng.dng raw_tif.nef photo.heic clip.mp4 photo.jpg)
exts=(JPG JPG JPG JPG CR2 DNG NEF HEIC MP4 JPG)
for i in $(seq 0 $((files - 1))); do
  folder="$card/DCIM/$((100 + i / 500))CANON"
  [ $((i % 500)) -eq 0 ] && mkdir -p "$folder"
  k=$((i % 10))
  ln "$work/media/${samples[$k]}" "$folder/IMG_$(printf %05d "$i").${exts[$k]}" 2>/dev/null ||
    cp "$work/media/${samples[$k]}" "$folder/IMG_$(printf %05d "$i").${exts[$k]}"
done
sync

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f\n", a - b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

cold=$("$driver" "$card" "$work/cache/source-facts.db")
warm=$("$driver" "$card" "$work/cache/source-facts.db")
t=$(now); find "$card" -type f -printf '%P %s %T@\n' >/dev/null; find_s=$(elapsed "$t")
t=$(now); exiftool -q -q -fast2 -r -DateTimeOriginal "$card" >/dev/null || true; exif_s=$(elapsed "$t")

echo "scan, cold cache:  ${cold} s   ratio to find $(ratio "$cold" "$find_s"), to exiftool $(ratio "$cold" "$exif_s")"
echo "scan, warm cache:  ${warm} s   ratio to find $(ratio "$warm" "$find_s"), to exiftool $(ratio "$warm" "$exif_s")"
echo "find -printf:      ${find_s} s"
echo "exiftool -fast2:   ${exif_s} s"
