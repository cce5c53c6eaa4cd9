#!/usr/bin/env bash
# Writes COUNT web previews for the approve view's page tests and benchmark: OUT/IMG_0001.jpg and
# on, EDGE pixels on the long side (2048 by default), 3:2 landscape. Four distinct pictures of
# banded colour (level lines that show a turn or a straightened angle at a glance) are made with
# vips; the rest are copies of them, so a rail of thousands costs seconds, not minutes.
#   make_review_previews.sh OUT COUNT [EDGE]
set -euo pipefail
out=$1
count=$2
edge=${3:-2048}
height=$((edge * 2 / 3))
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tints=("90 40 110" "40 90 100" "110 80 30" "60 60 110")
bases=("120 60 130" "50 120 110" "130 100 40" "70 80 140")
distinct=$((count < 4 ? count : 4))
for ((i = 0; i < distinct; i++)); do
  vips sines "$work/s.v" "$edge" "$height" --hfreq "0.$((3 + i))" --vfreq $((2 + i))
  vips linear "$work/s.v" "$out/$(printf 'IMG_%04d.jpg' $((i + 1)))[Q=85,strip]" "${tints[i]}" "${bases[i]}" --uchar
done
for ((i = distinct; i < count; i++)); do
  cp "$out/$(printf 'IMG_%04d.jpg' $((i % distinct + 1)))" "$out/$(printf 'IMG_%04d.jpg' $((i + 1)))"
done
