#!/usr/bin/env bash
# Photo embedding benchmark: `Search::embed_photo` plus `Search::record` of 200 generated
# 6000 x 4000 JPEGs (textured, ~Q85), one at a time as the indexer runs them, on the generated
# search model stand-ins (tests/media/make_search_models.py), against `vipsthumbnail --size 768`
# over the same files, one process after another, in the same run. The tiny models cost almost
# nothing, so the ratio shows what the decode, the thumbnail, the resize, the patch fill and the
# record add to libvips's own reduced decode.
# Usage: bench/embed_photo.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_FILES: count)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/samples_24mp.sh
build=${1:-build}
driver="$build/bench/embed_photo_bench"
[ -x "$driver" ] || cmake --build "$build" --target embed_photo_bench >/dev/null
files=${BENCH_FILES:-200}

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-embed-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "making the models and $files JPEGs of 6000 x 4000 in $work"
tests/media/make_search_models.py "$work/generated" >/dev/null
model="$work/data/models/embeddinggemma-2-q4"
mkdir -p "$model/onnx"
for f in onnx/model_q4.onnx onnx/model_q4.onnx_data onnx/vision_encoder_q4.onnx onnx/vision_encoder_q4.onnx_data \
         tokenizer.json; do
  ln -s "$work/generated/model/$f" "$model/$f"
done
make_24mp_samples "$work"
mkdir "$work/in" "$work/out"
for i in $(seq 0 $((files - 1))); do
  cp "$work/sample_$((i % 4 + 1)).jpg" "$work/in/photo_$(printf %03d "$i").jpg"
done
cat "$work"/in/*.jpg >/dev/null   # everything from the page cache, for both sides

now() { date +%s.%N; }
start=$(now)
for f in "$work"/in/*.jpg; do vipsthumbnail "$f" --size 768 -o "$work/out/%s.jpg"; done
vips_s=$(awk -v a="$(now)" -v b="$start" 'BEGIN { printf "%.3f", a - b }')

read -r _ count _ ours_s < <("$driver" "$build/lib/vusk-vedeve/libonnxruntime.so.1" "$work/data" "$work/cache" "$work/in")
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "embed_photo + record x $count: ${ours_s} s ($(awk -v n="$count" -v s="$ours_s" 'BEGIN { printf "%.2f", n / s }') photos/s)"
echo "vipsthumbnail --size 768 x $files: ${vips_s} s ($(awk -v n="$files" -v s="$vips_s" 'BEGIN { printf "%.2f", n / s }') photos/s)"
echo "ratio (ours / vipsthumbnail, time): $(awk -v a="$ours_s" -v b="$vips_s" 'BEGIN { printf "%.2f", a / b }')"
