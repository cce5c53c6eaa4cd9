#!/usr/bin/env bash
# Selects search benchmark: the body of "search_selects" for "beach" (the read of every select
# with its vector, the keyword test of each select's moment and reason, the ranking, the cut and
# the hits) over 20,000 selects with moments, reasons and 512-float vectors in a real "search.db",
# without a search model, against the `sqlite3` command reading the same columns of the same rows
# (`SELECT … FROM selects` to /dev/null, its start included) in the same run. Best of ROUNDS each.
# Usage: bench/search_selects.sh [build dir]   (BENCH_SELECTS, BENCH_ROUNDS, BENCH_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/search_selects_bench"
[ -x "$driver" ] || cmake --build "$build" --target search_selects_bench >/dev/null
selects=${BENCH_SELECTS:-20000}
rounds=${BENCH_ROUNDS:-10}

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-search-selects.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$driver" fill "$work" "$selects"

read -r ours hits < <("$driver" query "$work" "$rounds")
sql="SELECT id, job_id, job_name, file_id, path, moment, why, CASE WHEN model = 'embeddinggemma-2-q4@daa72c5' THEN embedding END FROM selects"
reference=1e9
for _ in $(seq "$rounds"); do
  start=$(date +%s%N)
  sqlite3 "$work/search.db" "$sql" >/dev/null
  end=$(date +%s%N)
  reference=$(awk -v a="$reference" -v b="$(( end - start ))" 'BEGIN { b /= 1e9; print (b < a ? b : a) }')
done

echo "$selects selects, best of $rounds; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "search_selects \"beach\" ($hits hits): ${ours} s"
echo "sqlite3 reading the same rows:        ${reference} s"
awk -v o="$ours" -v r="$reference" 'BEGIN { printf "ratio search_selects / sqlite3: %.2f\n", o / r }'
