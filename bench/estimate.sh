#!/usr/bin/env bash
# Estimate benchmark: the new-job view's "Total backup" estimate for a generated card of about 2 GiB
# (BENCH_GIB) to two temporary destinations, against the measured time from "Start job" to "Done" in
# the same run, as a ratio (1 is exact; an honest estimate stays within a small factor). The built
# page in Debian's Chromium against the real back end (the test host), signed in to the
# gallery-service fake, sealed like the end-to-end tier. The destinations share the temporary
# folder's drive, so its speed test and the copy contend for one disk as two real drives would not.
# Usage: bench/estimate.sh   (after ./setup.sh, which builds the interface and the test host)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
cd "$root/ui"
[ -f dist/index.html ] || npm run build >/dev/null
{ "$root/tests/support/sealed-run" --keyring -- \
  npx vitest run --config vitest.bench.config.ts --reporter=dot bench/estimate.bench.ts; } 2>&1 |
  sed 's/\x1b\[[0-9;]*m//g' | grep -E '^estimate:|FAIL'
