#!/usr/bin/env bash
# Levelling benchmark: "suggest_level"'s measuring step (`level::suggest` on one thread) over 200
# base previews of 1600 x 1067 (analytic horizons and leaning bars at several angles, saved as Q85
# JPEGs), against `vipsthumbnail -s 800` of the same files one after another in the same run: the
# ratio is the cost of the edge vote over decoding and fitting alone.
# Usage: bench/level.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_FILES: count)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/level_bench"
[ -x "$driver" ] || cmake --build "$build" --target level_bench >/dev/null
files=${BENCH_FILES:-200}

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-level-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/pictures" "$work/in" "$work/out"
/usr/bin/python3 tests/media/make_level_images.py "$work/pictures"
sources=(horizon_p2.png horizon_m0_2.png verticals.png horizon_p7.png)
for i in "${!sources[@]}"; do
  vips resize "$work/pictures/${sources[i]}" "$work/base_$i.jpg[Q=85,strip]" 1.6667
done
for i in $(seq 0 $((files - 1))); do
  cp "$work/base_$((i % ${#sources[@]})).jpg" "$work/in/$(printf '%03d' "$i").base.jpg"
done
cat "$work"/in/*.jpg >/dev/null   # everything from the page cache, for both sides

now() { date +%s.%N; }
read -r level_s angled level_kib < <("$driver" "$work"/in/*.jpg)
t=$(now)
for f in "$work"/in/*.jpg; do vipsthumbnail "$f" -s 800 -o "$work/out/%s.jpg"; done
thumb_s=$(awk -v a="$(now)" -v b="$t" 'BEGIN { printf "%.3f", a - b }')

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "size of one base preview: $(vipsheader -f width "$work/base_0.jpg") x $(vipsheader -f height "$work/base_0.jpg")"
echo "level::suggest: ${level_s} s for $files photos ($angled with an angle), peak ${level_kib} KiB"
echo "vipsthumbnail -s 800: ${thumb_s} s"
echo "ratio: $(awk -v a="$level_s" -v b="$thumb_s" 'BEGIN { printf "%.2f", a / b }')"
