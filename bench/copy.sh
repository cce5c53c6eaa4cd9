#!/usr/bin/env bash
# Verified copy benchmark: a tree of 200 files (2 GiB by default) copied and verified to 1 and to
# 3 destinations by the copy engine, against `cp -r` + `sync` + `xxhsum -H2` of both sides and
# against `rsync -a --checksum`, measured in the same run. A ratio below 1 means we are faster.
# The tools read their copies back from the page cache; the engine reads them from the drive.
# Usage: bench/copy.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_MIB: total size)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/copy_bench"
[ -x "$driver" ] || cmake --build "$build" --target copy_bench >/dev/null
total_mib=${BENCH_MIB:-2048}
files=200
per_file_kib=$((total_mib * 1024 / files))

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-copy-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
src="$work/src"
echo "making $files files of $per_file_kib KiB in $src"
for i in $(seq 1 $files); do
  sub="$src/DCIM/$((100 + i % 4))CANON"
  mkdir -p "$sub"
  head -c $((per_file_kib * 1024)) /dev/urandom >"$sub/IMG_$(printf %04d "$i").CR3"
done
sync

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f\n", a - b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
fresh() { rm -rf "$work"/d*; sync; mkdir -p "$@"; }

run_ours() {
  local dests=("$@")
  fresh "${dests[@]}"
  "$driver" "$src" "${dests[@]}"
}

run_cp() {
  local dests=("$@") t d
  fresh "${dests[@]}"
  t=$(now)
  for d in "${dests[@]}"; do cp -r "$src/." "$d/" & done
  wait
  sync
  find "$src" -type f -exec xxhsum -H2 {} + >/dev/null 2>&1
  for d in "${dests[@]}"; do find "$d" -type f -exec xxhsum -H2 {} + >/dev/null 2>&1 & done
  wait
  elapsed "$t"
}

run_rsync() {
  local dests=("$@") t d
  fresh "${dests[@]}"
  t=$(now)
  for d in "${dests[@]}"; do rsync -a --checksum "$src/" "$d/" & done
  wait
  elapsed "$t"
}

for n in 1 3; do
  dests=()
  for i in $(seq 1 "$n"); do dests+=("$work/d$i"); done
  ours=$(run_ours "${dests[@]}")
  cp_t=$(run_cp "${dests[@]}")
  rs_t=$(run_rsync "${dests[@]}")
  echo "$n destination(s): vedeve ${ours}s | cp+sync+xxhsum ${cp_t}s (ratio $(ratio "$ours" "$cp_t")) | rsync --checksum ${rs_t}s (ratio $(ratio "$ours" "$rs_t"))"
done
