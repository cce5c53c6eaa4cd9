#!/usr/bin/env bash
# Query embedding benchmark: `Embedder::embed_query` of 1,000 queries of 30 words on the generated
# search model stand-ins (tests/media/make_search_models.py) with the full-size synthetic
# tokenizer.json (tests/media/make_big_tokenizer.py), against a bare run of the same text model's
# session on ids tokenized beforehand, in the same run. The ratio is what our tokenizing, locking
# and tensor handling add to the inference itself.
# Usage: bench/query_embed.sh [build dir]   (BENCH_DIR: where to write, default /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/query_embed_bench"
[ -x "$driver" ] || cmake --build "$build" --target query_embed_bench >/dev/null

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-query-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "making the models and the full-size tokenizer in $work"
tests/media/make_search_models.py "$work/generated" >/dev/null
tests/media/make_big_tokenizer.py "$work" >/dev/null
mkdir -p "$work/model/onnx"
for f in model_q4.onnx model_q4.onnx_data vision_encoder_q4.onnx vision_encoder_q4.onnx_data; do
  ln -s "$work/generated/model/onnx/$f" "$work/model/onnx/$f"
done
ln -s "$work/big.json" "$work/model/tokenizer.json"
/usr/bin/python3 bench/make_queries.py "$work/queries.json"

read -r _ embed_s _ bare_s < <("$driver" "$build/lib/vusk-vedeve/libonnxruntime.so.1" "$work/model" "$work/queries.json")
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "embed_query x 1000:        ${embed_s} s ($(awk -v a="$embed_s" 'BEGIN { printf "%.3f", a }') ms a query)"
echo "bare text-model run x 1000: ${bare_s} s"
echo "ratio (embed_query / bare run): $(awk -v a="$embed_s" -v b="$bare_s" 'BEGIN { printf "%.3f", a / b }')"
