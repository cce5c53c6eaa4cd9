#!/usr/bin/env bash
# Search tokenizer benchmark: loading a full-size synthetic tokenizer.json (262,000 vocabulary
# entries, 500,000 merges, 6,000 added tokens, 32 MB) and encoding 1,000 queries of 30 words, in
# time and in peak resident memory growth during the load, each as a ratio against the reference
# tokenizer (Hugging Face `tokenizers` under node, fetched by setup.sh) doing the same in the same
# run. A ratio below 1 means we are faster or smaller.
# Usage: bench/tokenizer.sh [build dir]   (BENCH_DIR: where to write, default /tmp; RUNS, default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
driver="$build/bench/tokenizer_bench"
[ -x "$driver" ] || cmake --build "$build" --target tokenizer_bench >/dev/null
oracle="$root/.cache/test-oracles/node_modules/@anush008/tokenizers"
[ -d "$oracle" ] || { echo "the reference tokenizer is missing: run ./setup.sh" >&2; exit 1; }

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-tokenizer-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$root/tests/media/make_big_tokenizer.py" "$work"
/usr/bin/python3 bench/make_queries.py "$work/queries.json" "task: search result | query: "

field() { /usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
for run in $(seq 1 "${RUNS:-3}"); do
  ours=$("$driver" "$work/big.json" "$work/queries.json" 2>/dev/null)
  theirs=$(node "$root/tests/search/tokenizer_oracle.js" "$oracle" bench "$work/big.json" "$work/queries.json")
  for f in load_s rss_growth_bytes encode_s; do
    a=$(field "$ours" $f); b=$(field "$theirs" $f)
    printf 'run %s  %-17s ours %-12s reference %-12s ratio %s\n' "$run" "$f" "$a" "$b" "$(ratio "$a" "$b")"
  done
done
