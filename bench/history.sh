#!/usr/bin/env bash
# Job history benchmark against the real back end (build/vusk-vedeve-testhost, signed in to the
# gallery-service fake), in Debian's Chromium. Prints the time of a 2,000-file offload (BENCH_FILES)
# to two temporary destinations with the history overlay open against the same offload with it
# closed, in the same run, with the number of "job_history" calls the page made during each; and,
# with 1,000 jobs in the store (BENCH_ENTRIES), the time from opening the overlay to the first paint
# of its list against one "job_history" call alone over the test host's HTTP.
# Usage: bench/history.sh   (after ./setup.sh, which builds the back end and the interface)
set -euo pipefail
cd "$(dirname "$0")/../ui"
[ -f dist/index.html ] || npm run build >/dev/null
BUILD_DIR=${BUILD_DIR:-$(pwd)/../build} ../tests/support/sealed-run --keyring -- \
  npx vitest run --config vitest.bench.config.ts --reporter=dot bench/history.bench.ts 2>&1 | grep -E 'history offload:|history first paint:|FAIL|Error'
