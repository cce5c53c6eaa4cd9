#!/usr/bin/env bash
# New-job source benchmark: the time from the folder picker's answer to the source facts shown in the
# new-job tab, for a generated card of 20,000 files (BENCH_FILES), with a cold and then a warm
# source-facts cache, each as a ratio against "scan_source" alone over the test host's HTTP in the
# same run; and the longest main-thread task while "scan-progress" streams. The built page in
# Debian's Chromium against the real back end (the test host), signed in to the gallery-service fake,
# sealed like the end-to-end tier.
# Usage: bench/new_job.sh   (after ./setup.sh, which builds the interface and the test host)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
cd "$root/ui"
[ -f dist/index.html ] || npm run build >/dev/null
# The sealed session's D-Bus and portal chatter goes to standard error with everything else: only
# the figures and failures are kept.
{ "$root/tests/support/sealed-run" --keyring -- \
  npx vitest run --config vitest.bench.config.ts --reporter=dot bench/newjob.bench.ts; } 2>&1 |
  grep -E 'cold cache|warm cache|FAIL|Error'
