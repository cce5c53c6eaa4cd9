#!/usr/bin/env bash
# Per-photo cull analysis benchmark: `cull::process` on 24 MP JPEGs (tiny similarity model from
# tests/media/make_onnx_models.py, the build's stand-in face models loaded through the load seam)
# against `vipsthumbnail -s 1600` of the same photos, in the same run. Both sides are pinned to one
# core (taskset), libvips at one thread, so the figure is photos per second per core.
# Usage: bench/cull_process.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_ROUNDS: photos)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/cull_process_bench"
[ -x "$driver" ] || cmake --build "$build" --target cull_process_bench >/dev/null
rounds=${BENCH_ROUNDS:-40}
source bench/samples_24mp.sh

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-cull-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "making 4 photos of 6000 x 4000 and the tiny similarity model in $work"
make_24mp_samples "$work"
mkdir -p "$work/onnx" "$work/run" "$work/thumbs"
/usr/bin/python3 tests/media/make_onnx_models.py "$work/onnx" >/dev/null

export VIPS_CONCURRENCY=1
read -r _ ours < <(taskset -c 0 "$driver" "$build/lib/vusk-vedeve/libonnxruntime.so.1" "$work/onnx/dino.onnx" \
  "$work/run" "$rounds" "$work"/sample_*.jpg)
start=$(date +%s.%N)
for ((i = 0; i < rounds; i++)); do
  taskset -c 0 vipsthumbnail -s 1600 -o "$work/thumbs/t_$((i % 4)).jpg" "$work/sample_$((i % 4 + 1)).jpg"
done
tool=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }')
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "cull::process x $rounds: ${ours} s ($(awk -v a="$ours" -v n="$rounds" 'BEGIN { printf "%.2f", n / a }') photos/s on one core)"
echo "vipsthumbnail -s 1600 x $rounds: ${tool} s ($(awk -v a="$tool" -v n="$rounds" 'BEGIN { printf "%.2f", n / a }') photos/s on one core)"
echo "ratio (process / vipsthumbnail time): $(awk -v a="$ours" -v b="$tool" 'BEGIN { printf "%.3f", a / b }')"
