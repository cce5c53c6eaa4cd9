#!/usr/bin/env bash
# Similarity embedding benchmark: `cull::Dino::embed` on 1600 x 1067 decoded photos with a
# random-weight model of DINOv2-small's size and cost (made here by make_dino_bench_model.py, not
# committed), against a bare session run of the same model on one prepared tensor, in the same run.
# The ratio is what our pre-processing and locking add to the inference itself.
# Usage: bench/dino.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_ROUNDS: photos)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/dino_bench"
[ -x "$driver" ] || cmake --build "$build" --target dino_bench >/dev/null
rounds=${BENCH_ROUNDS:-100}

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-dino-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "making the model and 4 photos of 1600 x 1067 in $work"
/usr/bin/python3 bench/make_dino_bench_model.py "$work/model.onnx"
for seed in 1 2 3 4; do
  for band in 0 1 2; do
    vips gaussnoise "$work/band$band.v" 1600 1067 --sigma 40 --mean 128 --seed "$((seed * 10 + band))"
  done
  vips bandjoin "$work/band0.v $work/band1.v $work/band2.v" "$work/rgb.v"
  vips cast "$work/rgb.v" "$work/photo_$seed.jpg[Q=90]" uchar
done
rm -f "$work"/*.v

read -r _ embed_s _ bare_s _ prepare_s < <("$driver" "$build/lib/vusk-vedeve/libonnxruntime.so.1" "$work/model.onnx" "$rounds" "$work"/photo_*.jpg)
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Dino::embed x $rounds:           ${embed_s} s ($(awk -v a="$embed_s" -v n="$rounds" 'BEGIN { printf "%.1f", a * 1000 / n }') ms a photo)"
echo "bare session run x $rounds:      ${bare_s} s"
echo "pre-processing alone x $rounds: ${prepare_s} s"
echo "ratio (embed / bare run):  $(awk -v a="$embed_s" -v b="$bare_s" 'BEGIN { printf "%.3f", a / b }')"
