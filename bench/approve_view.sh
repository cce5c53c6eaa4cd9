#!/usr/bin/env bash
# Approve view benchmark: a rail of 1,000 stills (BENCH_STILLS) whose previews are generated 2048-px
# JPEGs, in Debian's Chromium against the scripted page host. Prints the time from the
# "review_items" answer to the rail's first paint and the JS heap after scrolling to the end, against
# a plain page of the same files as lazy images in a grid in the same run, and the 95th percentile
# from ↓ to the next large image shown (BENCH_PRESSES presses, 100 by default).
# Usage: bench/approve_view.sh   (after ./setup.sh, which builds the interface)
set -euo pipefail
cd "$(dirname "$0")/../ui"
[ -f dist/index.html ] || npm run build >/dev/null
npx vitest run --config vitest.bench.config.ts --reporter=dot bench/approve.bench.ts 2>&1 | grep -E 'approve view:|plain grid:|ratios,|to the next large|FAIL|Error'
