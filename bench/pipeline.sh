#!/usr/bin/env bash
# Job pass benchmark: a job of 2,000 files (2 GiB by default, RAW+JPEG pairs in DCIM folders) run
# by the job runner to 3 destinations, every copy hashed while written and read back from the
# drive, against `cp -r` to each destination + `sync` + `xxhsum -H2` of the source and of every
# copy, measured in the same run. Prints the ratio (below 1: we are faster) and our peak memory.
# Usage: bench/pipeline.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_MIB: size)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/pipeline_bench"
[ -x "$driver" ] || cmake --build "$build" --target pipeline_bench >/dev/null
total_mib=${BENCH_MIB:-2048}
shots=1000
raw_kib=$((total_mib * 1024 * 3 / 4 / shots))
jpeg_kib=$((total_mib * 1024 / 4 / shots))

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-pipeline-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
src="$work/src"
echo "making $shots RAW+JPEG pairs ($raw_kib + $jpeg_kib KiB) in $src"
for i in $(seq 1 $shots); do
  sub="$src/DCIM/$((100 + i % 5))CANON"
  mkdir -p "$sub"
  name="$sub/IMG_$(printf %04d "$i")"
  head -c $((raw_kib * 1024)) /dev/urandom >"$name.CR3"
  head -c $((jpeg_kib * 1024)) /dev/urandom >"$name.JPG"
done
sync

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f\n", a - b }'; }
fresh() { rm -rf "$work"/d* "$work"/vedeve.db*; sync; mkdir -p "$work/d1" "$work/d2" "$work/d3"; }

fresh
read -r ours status peak_kib < <("$driver" "$src" "$work/vedeve.db" "$work/d1" "$work/d2" "$work/d3")
[ "$status" = "complete" ] || { echo "job ended $status" >&2; exit 1; }

fresh
t=$(now)
for d in "$work/d1" "$work/d2" "$work/d3"; do cp -r "$src/." "$d/" & done
wait
sync
find "$src" -type f -exec xxhsum -H2 {} + >/dev/null
for d in "$work/d1" "$work/d2" "$work/d3"; do find "$d" -type f -exec xxhsum -H2 {} + >/dev/null & done
wait
theirs=$(elapsed "$t")

echo "job pass, 2000 files to 3 destinations: ${ours}s; cp + sync + xxhsum: ${theirs}s"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio (ours / cp+sync+xxhsum): %.2f\n", a / b }'
echo "peak memory of the job pass: $((peak_kib / 1024)) MiB"
