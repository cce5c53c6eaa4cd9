#!/usr/bin/env bash
# Cull view benchmark: the uncached view of a 2,000-photo culling job (bursts of 5 to 10 frames,
# 384-value embeddings, faces, verdicts on every other photo), and of 2,000 unrelated photos,
# against the `sqlite3` command running the view's one query (cull_view.sql) on the same database
# in the same run, timed by its own `.timer`. Medians of BENCH_RUNS (default 20) runs; the pick
# alone (over rows read once) is reported too. A ratio of 1 would mean the view costs no more than
# reading its rows. Usage: bench/cull_view.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/cull_view_bench"
[ -x "$driver" ] || cmake --build "$build" --target cull_view_bench >/dev/null
runs=${BENCH_RUNS:-20}
job=0123456789abcdef0123456789abcdef

work=$(mktemp -d /tmp/vedeve-cull-view-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

for kind in bursts distinct; do
  rm -f "$work"/job.db*
  "$driver" setup "$work/job.db" "$kind"
  read -r view_ms pick_ms stacks < <("$driver" view "$work/job.db" "$runs" "$work/previews")

  {
    echo ".timer on"
    echo ".output /dev/null"
    for _ in $(seq "$runs"); do grep -v '^--' bench/cull_view.sql | sed "s/JOB/$job/g"; done
  } >"$work/query.sql"
  query_ms=$(sqlite3 "$work/job.db" <"$work/query.sql" 2>&1 | grep '^Run Time' |
    awk '{ print $4 * 1000 }' | sort -g | awk '{ v[NR] = $1 } END { print v[int(NR / 2) + 1] }')

  echo "cull view of 2,000 photos ($kind, $stacks stacks), median of $runs uncached views"
  echo "view: ${view_ms} ms; the pick alone: ${pick_ms} ms"
  echo "sqlite3 command running the view's query: ${query_ms} ms"
  awk -v a="$view_ms" -v b="$query_ms" -v c="$pick_ms" \
    'BEGIN { printf "ratio (view / sqlite3 query): %.2f; pick / sqlite3 query: %.2f\n", a / b, c / b }'
done
