#!/usr/bin/env bash
# Large cull preview benchmark: 100 generated 6000 x 4000 (24 MP) JPEGs (textured, ~Q85), 4 at a
# time. "cull_large_preview"'s blocking part at edge 2560 into an empty cache, against
# `vipsthumbnail --size 2560` (quality 85, as ours) of the same files with the same parallelism
# (xargs -P 4, one process per file), in the same run. A ratio below 1 means we are faster. Also
# prints the peak resident memory of our driver and of the largest vipsthumbnail process.
# Usage: bench/large_preview.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_FILES: count)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/samples_24mp.sh
build=${1:-build}
driver="$build/bench/large_preview_bench"
[ -x "$driver" ] || cmake --build "$build" --target large_preview_bench >/dev/null
files=${BENCH_FILES:-100}
parallel=4
edge=2560

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-large-preview-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "making $files JPEGs of 6000 x 4000 in $work"
make_24mp_samples "$work"
mkdir -p "$work/in/DCIM/100CANON" "$work/out" "$work/ours"
for i in $(seq 1 "$files"); do
  cp "$work/sample_$((i % 4 + 1)).jpg" "$work/in/DCIM/100CANON/IMG_$(printf %04d "$i").JPG"
done
cat "$work"/in/DCIM/100CANON/*.JPG >/dev/null   # everything from the page cache, for every contender

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f\n", a - b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

rm -f "$work/mem.txt"
read -r ours_s ours_kib < <("$driver" "$edge" "$parallel" "$work/ours" "$work"/in/DCIM/100CANON/*.JPG)
t=$(now)
ls "$work"/in/DCIM/100CANON/*.JPG | xargs -P "$parallel" -I{} /usr/bin/time -a -o "$work/mem.txt" -f %M \
  vipsthumbnail {} --size "$edge" -o "$work/out/%s.jpg[Q=85]"
thumb_s=$(elapsed "$t")
thumb_kib=$(sort -n "$work/mem.txt" | tail -n 1)
made=$(find "$work/ours/previews" -name "*_${edge}_r0.jpg" | wc -l)

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "cull_large_preview $edge (empty cache): ${ours_s} s for $made previews   ratio to vipsthumbnail --size $edge $(ratio "$ours_s" "$thumb_s")"
echo "vipsthumbnail --size $edge:            ${thumb_s} s"
echo "peak memory: ours ${ours_kib} KiB (whole process, 4 at a time); one vipsthumbnail ${thumb_kib} KiB"
