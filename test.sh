#!/usr/bin/env bash
# Runs every test tier and ends with one line "N passed, N failed, N skipped" (CI reads it), after
# a line naming the commands that skipped checks wait for; exits non-zero on any failure.
# Tiers: C++ tests (CTest) under a private D-Bus session with an unlocked keyring and a fresh HOME;
# tests labelled "gui" under Xvfb; then the interface's tests when the interface is present.
# The C++ tiers run sealed (tests/support/sealed-run): every remote service address on a closed
# local port, inside a network namespace with loopback only where one can be made.
set -uo pipefail
cd "$(dirname "$0")"
root=$(pwd)

BUILD_TYPE=${BUILD_TYPE:-Release}
default_dir=build
[ "$BUILD_TYPE" = "asan" ] && default_dir=build-asan
BUILD_DIR=$(realpath -m "${BUILD_DIR:-$default_dir}")
JOBS=${JOBS:-$(nproc)}

if [ ! -d "$BUILD_DIR" ]; then
  echo "test.sh: no build in $BUILD_DIR; run ./setup.sh first" >&2
  exit 1
fi

work=$(mktemp -d /tmp/vedeve-tests.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
export NO_AT_BRIDGE=1
sealed_run="$root/tests/support/sealed-run"

# The sanitizer build's leak check ignores what outside libraries (GTK, WebKit, fontconfig) keep
# until exit; tests/lsan.supp names only those libraries.
if [ "$BUILD_TYPE" = "asan" ]; then
  export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi

# Each tier's wall time goes to VEDEVE_STEP_TIMES when set (.ci/run prints them as a table).
tier_start=$SECONDS
tier_done() {
  [ -z "${VEDEVE_STEP_TIMES:-}" ] || printf 'test: %s\t%s\n' "$1" "$((SECONDS - tier_start))" >>"$VEDEVE_STEP_TIMES"
  tier_start=$SECONDS
}

total_passed=0
total_failed=0
total_skipped=0
status=0

# Adds the counts of one CTest run from its log. CTest counts a skipped test among the passed in
# its summary line and lists it under "did not run"; a test that could not start is a failure.
count_ctest() {
  local out=$1 line fail total skip
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -n 1)
  if [ -z "$line" ]; then return; fi
  fail=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  skip=$(sed -n '/^The following tests did not run:/,/^$/p' "$out" | grep -cE '^[[:space:]]+[0-9]+ - .* \((Skipped|Disabled)\)$')
  total_passed=$((total_passed + total - fail - skip))
  total_failed=$((total_failed + fail))
  total_skipped=$((total_skipped + skip))
}

echo "== C++ tests"
out="$work/unit.log"
"$sealed_run" --keyring -- ctest --test-dir "$BUILD_DIR" -LE gui -j "$JOBS" --output-on-failure --no-tests=ignore 2>&1 | tee "$out" | grep -vE '^ *(Start|[0-9]+/[0-9]+ Test) ' | grep -vE 'dbus-daemon.*fd limit'
rc=${PIPESTATUS[0]}
count_ctest "$out"
[ "$rc" -eq 0 ] || status=1
tier_done "C++ tests"

echo "== GUI tests (Xvfb)"
out="$work/gui.log"
"$sealed_run" --display --keyring -- ctest --test-dir "$BUILD_DIR" -L gui -j 2 --output-on-failure --no-tests=ignore 2>&1 | tee "$out" | grep -vE '^ *(Start|[0-9]+/[0-9]+ Test) ' | grep -vE 'dbus-daemon.*fd limit'
rc=${PIPESTATUS[0]}
count_ctest "$out"
[ "$rc" -eq 0 ] || status=1
tier_done "GUI tests"

waiting="Skipped checks wait for: nothing"
if [ -x "$root/ui/scripts/test.sh" ]; then
  echo "== Interface tests"
  out="$work/ui.log"
  BUILD_DIR="$BUILD_DIR" "$root/ui/scripts/test.sh" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$' "$out" | tail -n 1)
  if [ -n "$line" ]; then
    read -r p _ f _ s _ <<<"${line//,/}"
    total_passed=$((total_passed + p))
    total_failed=$((total_failed + f))
    total_skipped=$((total_skipped + s))
  else
    total_failed=$((total_failed + 1))
  fi
  waiting=$(grep -E '^Skipped checks wait for: ' "$out" | tail -n 1)
  [ -n "$waiting" ] || waiting="Skipped checks wait for: nothing"
  [ "$rc" -eq 0 ] || status=1
  tier_done "interface tests"
fi

# --- Fuzz targets: each runs its seed corpus plus a few seconds of new inputs, when the fuzz build
# exists (FUZZ_SECONDS, default 5; bench/fuzz.sh runs them at length) ----------------------------
fuzz_dir=${FUZZ_DIR:-build-fuzz}
[ "${fuzz_dir#/}" = "$fuzz_dir" ] && fuzz_dir="$root/$fuzz_dir"
if compgen -G "$fuzz_dir/fuzz_*" >/dev/null; then
  echo "== Fuzz targets"
  out="$work/fuzz.log"
  "$root/fuzz/run.sh" --build "$fuzz_dir" --jobs "$JOBS" --time "${FUZZ_SECONDS:-5}" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  line=$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed' "$out" | tail -n 1)
  if [ -n "$line" ]; then
    total_passed=$((total_passed + $(sed -E 's/^fuzz: ([0-9]+) passed.*/\1/' <<<"$line")))
    total_failed=$((total_failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")))
  else
    total_failed=$((total_failed + 1))
  fi
  [ "$rc" -eq 0 ] || status=1
  tier_done "fuzz targets"
fi
# --- end of fuzz block ---------------------------------------------------------------------------

echo "$waiting"
echo "${total_passed} passed, ${total_failed} failed, ${total_skipped} skipped"
[ "$total_failed" -eq 0 ] || status=1
exit $status
