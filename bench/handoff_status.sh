#!/usr/bin/env bash
# Hand-off status benchmark: the status of a sorted 2,000-photo job (1,000 RAW+JPEG pairs on a
# working drive, a selects-only destination, the pick cached), against the `sqlite3` command running
# the status's store reads (handoff_status.sql) on the same database in the same run, timed by its
# own `.timer`. Medians of BENCH_RUNS (default 50). The gap is the cull view built from the rows,
# the plan's look at the drive and the status itself. Usage: bench/handoff_status.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/handoff_status_bench"
[ -x "$driver" ] || cmake --build "$build" --target handoff_status_bench >/dev/null
runs=${BENCH_RUNS:-50}
job=0123456789abcdef0123456789abcdef

work=$(mktemp -d /tmp/vedeve-handoff-status-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$driver" setup "$work"
read -r ours selects problems < <("$driver" status "$work" "$runs")
{
  echo ".timer on"
  echo ".output /dev/null"
  for _ in $(seq "$runs"); do grep -v '^--' bench/handoff_status.sql | sed "s/JOB/$job/g"; done
} >"$work/reads.sql"
statements=$(grep -vc '^--' bench/handoff_status.sql)
theirs=$(sqlite3 "$work/vedeve.db" <"$work/reads.sql" 2>&1 | grep '^Run Time' |
  awk -v n="$statements" '{ sum += $4 * 1000; if (NR % n == 0) { print sum; sum = 0 } }' |
  sort -g | awk '{ v[NR] = $1 } END { print v[int(NR / 2) + 1] }')

echo "hand-off status of a sorted 2,000-photo job ($selects in Selects, $problems problems), median of $runs"
echo "handoff::status: ${ours} ms"
echo "sqlite3 command running the status's store reads: ${theirs} ms"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio (ours / sqlite3): %.2f\n", a / b }'
