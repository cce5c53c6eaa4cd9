#!/usr/bin/env bash
# Photo decoding benchmark: 100 generated 6000 x 4000 JPEGs (textured, ~Q85), 4 at a time.
# `decode_reduced` at 1,600 px against `vipsthumbnail --size 1600`, and `render_preview` at 2,048 px
# against `vipsthumbnail --size 2048`, on the same files with the same parallelism (xargs -P 4, one
# process per file), in the same run. A ratio below 1 means we are faster. Also prints the peak
# resident memory of our driver and of the largest vipsthumbnail process.
# Usage: bench/decode.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_FILES: count)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/samples_24mp.sh
build=${1:-build}
driver="$build/bench/decode_bench"
[ -x "$driver" ] || cmake --build "$build" --target decode_bench >/dev/null
files=${BENCH_FILES:-100}
parallel=4

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-decode-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "making $files JPEGs of 6000 x 4000 in $work"
make_24mp_samples "$work"
mkdir "$work/in" "$work/out"
for i in $(seq 0 $((files - 1))); do
  cp "$work/sample_$((i % 4 + 1)).jpg" "$work/in/photo_$(printf %03d "$i").jpg"
done
cat "$work"/in/*.jpg >/dev/null   # everything from the page cache, for every contender

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f\n", a - b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

thumbs() {
  local size=$1
  rm -f "$work"/out/*
  local t
  t=$(now)
  ls "$work"/in/*.jpg | xargs -P "$parallel" -I{} /usr/bin/time -a -o "$work/mem.txt" -f %M \
    vipsthumbnail {} --size "$size" -o "$work/out/%s.jpg[Q=85]"
  elapsed "$t"
}

rm -f "$work/mem.txt"
read -r reduced_s reduced_kib < <("$driver" reduced 1600 "$parallel" "$work"/in/*.jpg)
thumb1600_s=$(thumbs 1600)
read -r preview_s preview_kib < <("$driver" preview 2048 "$parallel" "$work"/in/*.jpg)
thumb2048_s=$(thumbs 2048)
thumb_kib=$(sort -n "$work/mem.txt" | tail -n 1)

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "decode_reduced 1600:      ${reduced_s} s   ratio to vipsthumbnail --size 1600 $(ratio "$reduced_s" "$thumb1600_s")"
echo "render_preview 2048:      ${preview_s} s   ratio to vipsthumbnail --size 2048 $(ratio "$preview_s" "$thumb2048_s")"
echo "vipsthumbnail --size 1600: ${thumb1600_s} s"
echo "vipsthumbnail --size 2048: ${thumb2048_s} s"
echo "peak memory: decode_reduced ${reduced_kib} KiB, render_preview ${preview_kib} KiB (whole process, 4 at a time); one vipsthumbnail ${thumb_kib} KiB"
