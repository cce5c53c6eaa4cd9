#!/usr/bin/env bash
# Photo search benchmark: `Search::search_vector` (the search after the query's embedding) over
# 50,000 photos with random unit vectors in a real "search.db" and a fixed query vector: the first
# search of a process, which fills the vector cache from the index, and a warm search, each against
# a brute-force dot product over the same vectors in one contiguous float array in the same process.
# Best of 5 processes; each takes the best of its warm rounds. A ratio near 1 means the search adds
# little to the scan itself.
# Usage: bench/search_query.sh [build dir]   (BENCH_PHOTOS, BENCH_ROUNDS, BENCH_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/search_query_bench"
[ -x "$driver" ] || cmake --build "$build" --target search_query_bench >/dev/null
photos=${BENCH_PHOTOS:-50000}
rounds=${BENCH_ROUNDS:-20}

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-search-query.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$driver" fill "$work" "$photos"

best() { sort -g | head -n 1; }
runs=$(for run in 1 2 3 4 5; do "$driver" query "$work" "$rounds"; done)
cold=$(cut -d' ' -f1 <<<"$runs" | best)
warm=$(cut -d' ' -f2 <<<"$runs" | best)
brute=$(cut -d' ' -f3 <<<"$runs" | best)

echo "$photos photos, $rounds warm rounds; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "first search (cache fill from search.db): ${cold} s"
echo "warm search:                              ${warm} s"
echo "brute-force dot product:                  ${brute} s"
awk -v c="$cold" -v w="$warm" -v b="$brute" \
  'BEGIN { printf "ratio first / brute force: %.1f\nratio warm / brute force: %.2f\n", c / b, w / b }'
