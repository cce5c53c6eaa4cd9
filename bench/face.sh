#!/usr/bin/env bash
# Face analysis pre- and post-processing benchmark: per 1600 x 1067 photo, our own work around the
# face models (the fit into the 640 x 640 detector frame with its B, G, R planes, twelve rotated
# 256 x 256 face crops, the suppression of 200 candidates) against libvips doing the same fit
# (`vips_reduce`, linear kernel) and twelve `vips_affine` crops of the same sizes, in the same run.
# The models themselves are not part of it (this build has stand-ins only).
# Usage: bench/face.sh [build dir]   (BENCH_ROUNDS: photos, default 200)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/face_bench"
[ -x "$driver" ] || cmake --build "$build" --target face_bench >/dev/null
rounds=${BENCH_ROUNDS:-200}

read -r _ ours _ vips _ _ < <("$driver" "$rounds")
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ours x $rounds:  ${ours} s ($(awk -v a="$ours" -v n="$rounds" 'BEGIN { printf "%.2f", a * 1000 / n }') ms a photo)"
echo "libvips x $rounds: ${vips} s ($(awk -v a="$vips" -v n="$rounds" 'BEGIN { printf "%.2f", a * 1000 / n }') ms a photo)"
echo "ratio (ours / libvips): $(awk -v a="$ours" -v b="$vips" 'BEGIN { printf "%.3f", a / b }')"
