#!/usr/bin/env bash
# Progress-read benchmark: one progress read (counts, problems, destination progress, video items
# and notice, RAW-originals progress) of a job of 20,000 and of 100,000 files on 3 destinations while three
# writers update copies; p50 and p99 of the job store against the `sqlite3` command running the
# same 12 statements (store_progress.sql) under the same write load, timed by its own `.timer`.
# A ratio below 1 means we are faster. Also the p99 of one writer's call while the reads run (its
# wait for the store included). Usage: bench/store_progress.sh [build dir]
# (BENCH_READS, default 200; BENCH_SIZES: the job sizes in files, default "20000 100000";
# BENCH_NO_CHECKPOINT=1: the store's connection runs no checkpoints of its log after its commits)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/store_progress_bench"
[ -x "$driver" ] || cmake --build "$build" --target store_progress_bench >/dev/null
reads=${BENCH_READS:-200}
job=0123456789abcdef0123456789abcdef

work=$(mktemp -d /tmp/vedeve-progress-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

for files in ${BENCH_SIZES:-20000 100000}; do
  rm -f "$work"/job.db*
  "$driver" setup "$work/job.db" "$files"

  read -r ours_p50 ours_p99 wait_p99 alone_p99 < <("$driver" read "$work/job.db" "$reads" "$files")

  {
    echo ".timeout 5000"
    echo ".timer on"
    echo ".output /dev/null"
    for _ in $(seq "$reads"); do grep -v '^--' bench/store_progress.sql | sed "s/JOB/$job/g"; done
  } >"$work/reads.sql"
  "$driver" write "$work/job.db" 600 "$files" &
  writer=$!
  sqlite3 "$work/job.db" <"$work/reads.sql" 2>&1 | grep '^Run Time' >"$work/times.txt" || true
  kill "$writer" 2>/dev/null || true
  wait "$writer" 2>/dev/null || true

  read -r theirs_p50 theirs_p99 < <(awk '{ sum += $4 * 1000; if (NR % 12 == 0) { print sum; sum = 0 } }' "$work/times.txt" |
    sort -g | awk '{ v[NR] = $1 } END { p50 = v[int(NR / 2) + 1]; i = int(NR * 99 / 100); if (i < 1) i = 1; if (i > NR) i = NR; print p50, v[i] }')

  echo "progress read of a job of $files files x 3 destinations, 3 writers, $reads reads"
  echo "job store:       p50 ${ours_p50} ms, p99 ${ours_p99} ms; a writer's call p99 ${wait_p99} ms (${alone_p99} ms with no reads)"
  echo "sqlite3 command running the same statements: p50 ${theirs_p50} ms, p99 ${theirs_p99} ms"
  awk -v a="$ours_p50" -v b="$theirs_p50" -v c="$ours_p99" -v d="$theirs_p99" \
    'BEGIN { printf "ratio (ours / sqlite3): p50 %.2f, p99 %.2f\n", a / b, c / d }'
done
