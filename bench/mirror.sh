#!/usr/bin/env bash
# Selects mirror benchmark: one mirror pass copying 200 selects (2 GiB by default) from the working
# drive's "Selects" to two empty selects-only destinations, each copy verified by reading it back
# from the drive, against `cp -r` to the same two places one after the other + `sync` +
# `xxhsum -H2` of the source and both copies, measured in the same run. A ratio below 1 means we
# are faster. Usage: bench/mirror.sh [build dir]   (BENCH_DIR: where to write, default /tmp;
# BENCH_MIB: total size of the selects)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/mirror_bench"
[ -x "$driver" ] || cmake --build "$build" --target mirror_bench >/dev/null
total_mib=${BENCH_MIB:-2048}

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-mirror-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "making 200 selects, $total_mib MiB in all, in $work"
selects=$("$driver" setup "$work" "$total_mib")
sync

read -r ours verified < <("$driver" run "$work")

rm -rf "$work/sel1" "$work/sel2"
mkdir -p "$work/cp1" "$work/cp2"
sync
start=$(date +%s.%N)
cp -r "$selects/." "$work/cp1/"
cp -r "$selects/." "$work/cp2/"
sync
for d in "$selects" "$work/cp1" "$work/cp2"; do find "$d" -type f -exec xxhsum -H2 {} + >/dev/null 2>&1; done
theirs=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { printf "%.3f", a - b }')

echo "selects mirror, 200 selects ($total_mib MiB) to two selects-only destinations ($verified verified)"
echo "mirror pass: ${ours} s"
echo "cp -r twice + sync + xxhsum -H2 of all three: ${theirs} s"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio (ours / cp+sync+xxhsum): %.2f\n", a / b }'
