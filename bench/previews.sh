#!/usr/bin/env bash
# Preview benchmark: 300 generated 6000 x 4000 (24 MP) JPEGs (textured, ~Q85), 4 at a time.
# "source_thumb"'s blocking part into an empty cache (cold) and then again from that cache (warm),
# against `vipsthumbnail --size 320`; and a gallery job's preview workers at 2,048 px against
# `vipsthumbnail --size 2048`; on the same files with the same parallelism (xargs -P 4, one process
# per file), in the same run. A ratio below 1 means we are faster. Also prints the peak resident
# memory of our driver and of the largest vipsthumbnail process.
# Usage: bench/previews.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_FILES: count)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/samples_24mp.sh
build=${1:-build}
driver="$build/bench/previews_bench"
[ -x "$driver" ] || cmake --build "$build" --target previews_bench >/dev/null
files=${BENCH_FILES:-300}
parallel=4

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-previews-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "making $files JPEGs of 6000 x 4000 in $work"
make_24mp_samples "$work"
mkdir -p "$work/in/DCIM/100CANON" "$work/out" "$work/ours-thumbs" "$work/ours-job"
for i in $(seq 1 "$files"); do
  cp "$work/sample_$((i % 4 + 1)).jpg" "$work/in/DCIM/100CANON/IMG_$(printf %04d "$i").JPG"
done
cat "$work"/in/DCIM/100CANON/*.JPG >/dev/null   # everything from the page cache, for every contender

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f\n", a - b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

thumbs() {
  local size=$1 quality=$2
  rm -f "$work"/out/*
  local t
  t=$(now)
  ls "$work"/in/DCIM/100CANON/*.JPG | xargs -P "$parallel" -I{} /usr/bin/time -a -o "$work/mem.txt" -f %M \
    vipsthumbnail {} --size "$size" -o "$work/out/%s.jpg[Q=$quality]"
  elapsed "$t"
}

rm -f "$work/mem.txt"
read -r cold_s warm_s thumbs_kib < <("$driver" thumbs "$parallel" "$work/ours-thumbs" "$work"/in/DCIM/100CANON/*.JPG)
thumb320_s=$(thumbs 320 75)
read -r job_s job_kib < <("$driver" job 2048 "$parallel" "$work/ours-job" "$work"/in/DCIM/100CANON/*.JPG)
thumb2048_s=$(thumbs 2048 85)
thumb_kib=$(sort -n "$work/mem.txt" | tail -n 1)

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "source_thumb cold:         ${cold_s} s   ratio to vipsthumbnail --size 320 $(ratio "$cold_s" "$thumb320_s")"
echo "source_thumb from cache:   ${warm_s} s   ratio to vipsthumbnail --size 320 $(ratio "$warm_s" "$thumb320_s")"
echo "preview workers 2048:      ${job_s} s   ratio to vipsthumbnail --size 2048 $(ratio "$job_s" "$thumb2048_s")"
echo "vipsthumbnail --size 320:  ${thumb320_s} s"
echo "vipsthumbnail --size 2048: ${thumb2048_s} s"
echo "peak memory: source_thumb ${thumbs_kib} KiB, preview workers ${job_kib} KiB (whole process, 4 at a time); one vipsthumbnail ${thumb_kib} KiB"
