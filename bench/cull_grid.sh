#!/usr/bin/env bash
# Cull grid benchmark: a record of 2,000 photos (BENCH_PHOTOS) in about 700 stacks whose thumbnails
# are the culled-job fixture's real 480-pixel files, in Debian's Chromium at 1440×900 with pixel
# ratios 1 and 2 against the scripted page host. Prints, for the stack grid and the frame grid, the
# time from the "cull_view" answer to the first paint, frame intervals and long tasks while scrolling
# and while deciding by key, and memory after scrolling and ten refreshes, against a static page of
# the same thumbnails in the same justified rows, as ratios: the median of BENCH_RUNS (5) runs.
# Usage: bench/cull_grid.sh   (after ./setup.sh, which builds the interface and build/tests/culled-job)
set -euo pipefail
cd "$(dirname "$0")/../ui"
[ -f dist/index.html ] || npm run build >/dev/null
npx vitest run --config vitest.bench.config.ts --reporter=dot bench/cullgrid.bench.ts 2>&1 | grep -E 'grid at pixel|cull grid:|reference:|ratios to|FAIL|Error'
