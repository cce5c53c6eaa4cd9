#!/usr/bin/env bash
# Runs every tier of the interface's tests and ends with one line "N passed, N failed":
#   checks  lint, types and the build of dist/ and dist-globals/
#   unit    Vitest in jsdom against the FakeBackend
#   page    the built page in Debian's Chromium against a scripted loopback host
#   e2e     the built page against the real back end ($BUILD_DIR/vusk-vedeve-testhost)
# Exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
ui=$(pwd)
BUILD_DIR=${BUILD_DIR:-$ui/../build}
export BUILD_DIR
work=$(mktemp -d /tmp/vusk-ui-tests.XXXXXX)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0

if [ ! -d node_modules ]; then
  if ! npm ci --no-audit --no-fund --loglevel=error >"$work/npm.log" 2>&1; then
    cat "$work/npm.log"
    echo "ui: npm ci failed"
    echo "0 passed, 1 failed"
    exit 1
  fi
fi

check() {
  local name=$1
  shift
  if "$@" >"$work/check.log" 2>&1; then
    passed=$((passed + 1))
    echo "ok    $name"
  else
    failed=$((failed + 1))
    echo "FAIL  $name"
    cat "$work/check.log"
  fi
}

# Adds the counts of one Vitest run from its JSON report; a run without a report counts as one failure.
vitest_tier() {
  local tier=$1 config=$2 report="$work/$1.json"
  echo "== $tier"
  VUSK_UI_TIER=$tier npx vitest run --config "$config" --reporter=default --reporter=json --outputFile.json="$report"
  local rc=$?
  if [ ! -s "$report" ]; then
    failed=$((failed + 1))
    return
  fi
  local counts
  counts=$(node -e 'const r=require(process.argv[1]); console.log(r.numPassedTests, r.numFailedTests)' "$report")
  passed=$((passed + ${counts% *}))
  failed=$((failed + ${counts#* }))
  if [ "$rc" -ne 0 ] && [ "${counts#* }" -eq 0 ]; then failed=$((failed + 1)); fi
}

echo "== checks"
check lint npx eslint --max-warnings=0 .
check types npx tsc -b
check build npm run build

vitest_tier unit vite.config.ts

if [ -f dist/index.html ] && [ -f dist-globals/globals.js ]; then
  vitest_tier page vitest.page.config.ts
else
  echo "== page: not run, the build failed"
  failed=$((failed + 1))
fi

if [ -x "$BUILD_DIR/vusk-vedeve-testhost" ]; then
  vitest_tier e2e vitest.page.config.ts
else
  echo "== e2e: skipped (no $BUILD_DIR/vusk-vedeve-testhost)"
fi

echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
