#!/usr/bin/env bash
# Job tab benchmark: three running jobs, each sent a snapshot every 0.4 s for 60 s (BENCH_SECONDS),
# with a job tab open for each and again with the same stream delivered to the frame with no job view
# mounted, in the same run, in Debian's Chromium against the scripted page host. Prints the
# main-thread tasks over 50 ms and the median script time per event of both, and their ratio.
# Usage: bench/job_view.sh   (after ./setup.sh, which builds the interface)
set -euo pipefail
cd "$(dirname "$0")/../ui"
[ -f dist/index.html ] || npm run build >/dev/null
npx vitest run --config vitest.bench.config.ts --reporter=dot bench/jobview.bench.ts 2>&1 | grep -E 'with three|frame alone|ratio of|FAIL|Error'
