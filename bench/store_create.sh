#!/usr/bin/env bash
# Job creation benchmark: one job of 20,000 files on 3 destinations written by the job store in
# one transaction, against the `sqlite3` command running the same inserts in one transaction on a
# database with the same schema and pragmas. Best of 5 runs each; a ratio below 1 means we are
# faster. The sqlite3 figure includes its start-up and SQL parsing, ours the statement binding.
# Usage: bench/store_create.sh [build dir]   (BENCH_FILES, BENCH_DESTS to change the size)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/store_create_bench"
[ -x "$driver" ] || cmake --build "$build" --target store_create_bench >/dev/null
files=${BENCH_FILES:-20000}
dests=${BENCH_DESTS:-3}

work=$(mktemp -d /tmp/vedeve-store-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$driver" sql "$files" "$dests" >"$work/inserts.sql"

now() { date +%s.%N; }
best() { sort -g | head -n 1; }

ours=$(for run in 1 2 3 4 5; do
  rm -f "$work"/ours.db*
  "$driver" init "$work/ours.db"
  "$driver" create "$work/ours.db" "$files" "$dests"
done | best)

theirs=$(for run in 1 2 3 4 5; do
  rm -f "$work"/theirs.db*
  "$driver" init "$work/theirs.db"
  t=$(now)
  sqlite3 "$work/theirs.db" <"$work/inserts.sql" >/dev/null
  awk -v a="$(now)" -v b="$t" 'BEGIN { printf "%.4f\n", a - b }'
done | best)

rows=$((1 + dests + files + files * dests))
echo "job of $files files x $dests destinations ($rows rows)"
echo "create_job:      ${ours} s"
echo "sqlite3 command: ${theirs} s"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio (ours / sqlite3): %.2f\n", a / b }'
