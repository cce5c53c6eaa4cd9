#!/usr/bin/env bash
# Sidecar writing benchmark: the XMP sidecars of 2,000 sorted RAW photos, half of them with an
# existing Lightroom-style sidecar to merge, written by the hand-off's writer, against `exiftool`
# writing the same rating, label and keywords into the same files (one invocation, an argument file
# naming all 2,000 sidecars) on a fresh copy of the same set in the same run. A ratio below 1 means
# we are faster. Usage: bench/sidecars.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/sidecars_bench"
[ -x "$driver" ] || cmake --build "$build" --target sidecars_bench >/dev/null

work=$(mktemp -d /tmp/vedeve-sidecars-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ours" "$work/theirs"
"$driver" setup "$work/ours" tests/xmp/fixtures/lightroom.xmp >/dev/null
folder=$("$driver" setup "$work/theirs" tests/xmp/fixtures/lightroom.xmp)
sync

read -r ours problems < <("$driver" run "$work/ours")

for photo in "$folder"/*.CR3; do echo "${photo%.CR3}.xmp"; done >"$work/files.txt"
start=$(date +%s%N)
exiftool -q -m -overwrite_original -XMP-xmp:Rating=3 -XMP-xmp:Label=Green \
  -XMP-dc:Subject=Vusk -XMP-dc:Subject=Keeper -XMP-dc:Subject='First look' -XMP-dc:Subject=Smith \
  '-XMP-lr:HierarchicalSubject=Vusk|Cull|Keeper' '-XMP-lr:HierarchicalSubject=Vusk|Moment|First look' \
  '-XMP-lr:HierarchicalSubject=Vusk|Shoot|Smith' -XMP-tiff:Orientation#=6 -@ "$work/files.txt"
theirs=$(( ($(date +%s%N) - start) / 1000000 ))

echo "sidecars of 2,000 RAW photos, 1,000 merged into Lightroom-style sidecars ($problems problems)"
echo "hand-off writer: ${ours} ms"
echo "exiftool, same values into the same files: ${theirs} ms"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio (ours / exiftool): %.3f\n", a / b }'
