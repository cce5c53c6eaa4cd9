#!/usr/bin/env bash
# Runs every tier of the interface's tests and ends with one line "N passed, N failed, N skipped",
# after a line "Skipped checks wait for: ..." naming the commands that skipped checks wait for:
#   checks  lint, types and the build of dist/ and dist-globals/
#   unit    Vitest in jsdom against the FakeBackend
#   page    the built page in Debian's Chromium against a scripted loopback host
#   e2e     the built page against the real back end ($BUILD_DIR/vusk-vedeve-testhost), sealed like
#           the C++ tiers: every remote address on a closed local port, a network namespace with
#           loopback only where one can be made, and its own D-Bus session with an unlocked keyring
# Exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
ui=$(pwd)
BUILD_DIR=${BUILD_DIR:-$ui/../build}
export BUILD_DIR
work=$(mktemp -d /tmp/vusk-ui-tests.XXXXXX)
trap 'rm -rf "$work"' EXIT

sealed_run=$ui/../tests/support/sealed-run
passed=0
failed=0
skipped=0
waiting=()

if [ ! -d node_modules ]; then
  if ! npm ci --no-audit --no-fund --loglevel=error >"$work/npm.log" 2>&1; then
    cat "$work/npm.log"
    echo "ui: npm ci failed"
    echo "0 passed, 1 failed, 0 skipped"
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

# Adds the counts of one Vitest run from its JSON report; a run without a report counts as one
# failure. A skipped check that waits for a command adds the command to the waiting list. Any
# further arguments run before Vitest (the sealed environment of a tier).
vitest_tier() {
  local tier=$1 config=$2 report="$work/$1.json"
  shift 2
  echo "== $tier"
  # The tier's own D-Bus session starts the desktop portal for the browser, which has no display
  # or sound server to talk to and says so at length on standard error: those lines are left out.
  VUSK_UI_TIER=$tier "$@" npx vitest run --config "$config" --reporter=default --reporter=json --outputFile.json="$report" \
    2> >(grep -vE '^$|xdg-desktop-portal|dbus-daemon\[[0-9]+\]|Gtk-WARNING .*cannot open display|pw\.conf' >&2)
  local rc=$?
  if [ ! -s "$report" ]; then
    failed=$((failed + 1))
    return
  fi
  local counts p f s w waits
  counts=$(node -e '
    const r = require(process.argv[1]);
    const waits = r.testResults.flatMap((file) => file.assertionResults).map((t) => t.meta && t.meta.waitsFor).filter(Boolean);
    console.log(r.numPassedTests, r.numFailedTests, r.numPendingTests + r.numTodoTests, waits.join(",") || "-");
  ' "$report")
  read -r p f s w <<<"$counts"
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + s))
  if [ "$w" != "-" ]; then
    IFS=, read -r -a waits <<<"$w"
    waiting+=("${waits[@]}")
  fi
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then failed=$((failed + 1)); fi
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
  vitest_tier e2e vitest.page.config.ts "$sealed_run" --keyring --
else
  echo "== e2e: skipped (no $BUILD_DIR/vusk-vedeve-testhost)"
fi

list=$(printf '%s\n' "${waiting[@]}" | sort -u | paste -sd, - | sed 's/,/, /g')
echo "Skipped checks wait for: ${list:-nothing}"
echo "${passed} passed, ${failed} failed, ${skipped} skipped"
[ "$failed" -eq 0 ]
