#!/usr/bin/env bash
# The updater's test key reaches the test host alone: the shipped program holds no trace of the
# knob's name (it takes the build's key only), the test host does. Exits 77 (skipped) when either
# binary is not built.
set -euo pipefail
bin=${VEDEVE_BINARY_DIR:?}
for program in vusk-vedeve vusk-vedeve-testhost; do
  [ -e "$bin/$program" ] || { echo "no $bin/$program"; exit 77; }
done
count=$(grep -c VUSK_VEDEVE_TEST_UPDATE_PUBKEY "$bin/vusk-vedeve" || true)
[ "$count" = 0 ] || { echo "FAIL: vusk-vedeve names VUSK_VEDEVE_TEST_UPDATE_PUBKEY ($count)" >&2; exit 1; }
grep -q VUSK_VEDEVE_TEST_UPDATE_PUBKEY "$bin/vusk-vedeve-testhost" ||
  { echo "FAIL: the test host does not read VUSK_VEDEVE_TEST_UPDATE_PUBKEY" >&2; exit 1; }
echo "ok"
