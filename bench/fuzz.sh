#!/usr/bin/env bash
# Fuzzing at length: every fuzz target of the fuzz build runs its seed corpus plus a number of new
# inputs (default 10 million each), several targets at once, and the figures of each are printed:
# executions, executions per second, coverage (edges and features) and findings (crashes, leaks,
# sanitizer reports, time-outs, inputs over the memory limit), with each finding's report and input.
# Usage: bench/fuzz.sh [executions per target] [target...]
#   JOBS: fuzzing processes at once (default nproc); MAX_SECONDS: stop a target earlier (default: no
#   limit); WORKERS: processes per target sharing its corpus and its executions (default 1)
#   FUZZ_DIR: the fuzz build (default build-fuzz, made by BUILD_TYPE=fuzz ./setup.sh)
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10000000}
shift || true
build=${FUZZ_DIR:-build-fuzz}
[ -d "$build" ] || BUILD_TYPE=fuzz FUZZ_DIR="$build" ./setup.sh || exit 1
cmake --build "$build" >/dev/null || exit 1

stats=$(mktemp)
trap 'rm -f "$stats"' EXIT
args=(--build "$build" --runs "$runs" --jobs "${JOBS:-$(nproc)}" --workers "${WORKERS:-1}" --stats "$stats")
[ -n "${MAX_SECONDS:-}" ] && args+=(--time "$MAX_SECONDS")
started=$(date +%s)
fuzz/run.sh "${args[@]}" "$@"
rc=$?
echo
echo "$runs executions per target asked, ${WORKERS:-1} worker(s) each, ${JOBS:-$(nproc)} at once," \
  "$(($(date +%s) - started)) s in all"
printf '%-18s %12s %9s %7s %9s %9s\n' target executions exec/s edges features findings
sort "$stats" | while read -r t n rate cov ft found; do
  printf '%-18s %12s %9s %7s %9s %9s\n' "$t" "$n" "$rate" "$cov" "$ft" "$found"
done
exit $rc
