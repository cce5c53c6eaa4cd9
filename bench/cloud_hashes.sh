#!/usr/bin/env bash
# Upload hash benchmark: a file of BENCH_MIB MiB (default 2048) of seeded content, page cache warm,
# hashed by cloud::Hashes for each provider (XXH3-128 and the provider hash side by side, fed in
# 8 MiB reads), against `xxhsum -H2` followed by the provider hash's standard tool (sha256sum for
# Dropbox's content hash, sha1sum for Box, md5sum for Google Drive) on the same file in the same
# run. Checks that the XXH3-128 texts agree, and prints per provider the seconds of each and the
# throughput ratio hashes/tools (above 1: the hashes are faster).
# Usage: bench/cloud_hashes.sh [build dir]   (BENCH_DIR: where to write, default /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/cloud_hashes_bench"
[ -x "$driver" ] || cmake --build "$build" --target cloud_hashes_bench >/dev/null
mib=${BENCH_MIB:-2048}

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-hash-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/big.bin" "$mib" <<'PY'
import random, sys
rng = random.Random(20261217)
with open(sys.argv[1], "wb") as f:
    for _ in range(int(sys.argv[2])):
        f.write(rng.randbytes(1024 * 1024))
PY
cat "$work/big.bin" >/dev/null  # warm the page cache for every run

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'; }

for provider in dropbox box gdrive; do
  case $provider in
    dropbox) tool=sha256sum ;;
    box) tool=sha1sum ;;
    gdrive) tool=md5sum ;;
  esac
  read -r ours xxh3 _ < <("$driver" "$provider" "$work/big.bin")
  [ "$xxh3" = "$(xxhsum -H2 "$work/big.bin" | cut -d' ' -f1)" ] || { echo "XXH3-128 differs from xxhsum" >&2; exit 1; }
  tools=$(seconds sh -c "xxhsum -H2 '$work/big.bin' && $tool '$work/big.bin'")
  echo "$provider: hashes ${ours} s ($(awk -v m="$mib" -v s="$ours" 'BEGIN { printf "%.0f", m / s }') MiB/s);" \
    "xxhsum -H2 + $tool ${tools} s ($(awk -v m="$mib" -v s="$tools" 'BEGIN { printf "%.0f", m / s }') MiB/s);" \
    "throughput ratio $(awk -v a="$ours" -v b="$tools" 'BEGIN { printf "%.2f", b / a }')"
done
