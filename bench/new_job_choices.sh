#!/usr/bin/env bash
# New-job choices benchmark: on a generated card of 20,000 files (BENCH_FILES) in two shoots six hours
# apart, with warm source facts, the time from "Use these" in the events dialog to the narrowed facts
# shown in the new-job tab, as a ratio against "scan_source" with the same filters over the test host's
# HTTP in the same run. The built page in Debian's Chromium against the real back end (the test host),
# signed in to the gallery-service fake, sealed like the end-to-end tier.
# Usage: bench/new_job_choices.sh   (after ./setup.sh, which builds the interface and the test host)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
cd "$root/ui"
[ -f dist/index.html ] || npm run build >/dev/null
# The sealed session's D-Bus and portal chatter goes to standard error with everything else: only
# the figures and failures are kept.
{ "$root/tests/support/sealed-run" --keyring -- \
  npx vitest run --config vitest.bench.config.ts --reporter=dot bench/newjobchoices.bench.ts; } 2>&1 |
  sed 's/\x1b\[[0-9;]*m//g' | grep -E '^choices:|FAIL'
