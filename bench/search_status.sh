#!/usr/bin/env bash
# Search status benchmark: the status of photo search over 50 folders of 1,000 photos each (half
# indexed, one in twenty failed), against the `sqlite3` command running the same aggregate folder
# query on the same file, both 20 times in one process; best of 5 runs each. A ratio below 1
# means we are faster. The sqlite3 figure includes its start-up; ours times the status calls only.
# Usage: bench/search_status.sh [build dir]   (BENCH_FOLDERS, BENCH_PHOTOS, BENCH_ROUNDS)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/search_status_bench"
[ -x "$driver" ] || cmake --build "$build" --target search_status_bench >/dev/null
folders=${BENCH_FOLDERS:-50}
photos=${BENCH_PHOTOS:-1000}
rounds=${BENCH_ROUNDS:-20}

work=$(mktemp -d /tmp/vedeve-search-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$driver" fill "$work" "$folders" "$photos"
query="SELECT f.id, f.path, COUNT(p.id), SUM(CASE WHEN p.embedding IS NOT NULL THEN 1 ELSE 0 END), SUM(CASE WHEN p.error IS NOT NULL THEN 1 ELSE 0 END) FROM folders f LEFT JOIN photos p ON p.folder_id = f.id GROUP BY f.id ORDER BY f.path;"
for _ in $(seq "$rounds"); do echo "$query"; done >"$work/query.sql"

now() { date +%s.%N; }
best() { sort -g | head -n 1; }
ours=$(for run in 1 2 3 4 5; do "$driver" status "$work" "$rounds"; done | best)
theirs=$(for run in 1 2 3 4 5; do
  t=$(now)
  sqlite3 "$work/search.db" <"$work/query.sql" >/dev/null
  awk -v a="$(now)" -v b="$t" 'BEGIN { printf "%.4f\n", a - b }'
done | best)

echo "$folders folders x $photos photos, $rounds status reads"
echo "Search::status: ${ours} s"
echo "sqlite3 command: ${theirs} s"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio (ours / sqlite3): %.2f\n", a / b }'
