#!/usr/bin/env bash
# Judge benchmark: `judge::judge_one` per photo (decode, fit within 896, JPEG at quality 88, Base64,
# the request to the fake model server that answers at once, the parse) on 24 MP JPEGs, against
# `vipsthumbnail -s 896` plus `base64` of the same photos, in the same run. libvips runs at one
# thread on both sides.
# Usage: bench/judge_one.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_ROUNDS: photos)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/judge_one_bench"
fake="$build/tests/fake-llama-server"
[ -x "$driver" ] || cmake --build "$build" --target judge_one_bench >/dev/null
[ -x "$fake" ] || cmake --build "$build" --target fake-llama-server >/dev/null
rounds=${BENCH_ROUNDS:-40}
source bench/samples_24mp.sh

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-judge-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "making 4 photos of 6000 x 4000 in $work"
make_24mp_samples "$work"
mkdir -p "$work/run" "$work/thumbs"

export VIPS_CONCURRENCY=1
read -r _ ours < <("$driver" "$fake" "$work/run" "$rounds" "$work"/sample_*.jpg)
start=$(date +%s.%N)
for ((i = 0; i < rounds; i++)); do
  thumb="$work/thumbs/t_$((i % 4)).jpg"
  vipsthumbnail -s 896 -o "$thumb[Q=88]" "$work/sample_$((i % 4 + 1)).jpg"
  base64 -w0 "$thumb" >/dev/null
done
tool=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }')
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "judge_one x $rounds: ${ours} s ($(awk -v a="$ours" -v n="$rounds" 'BEGIN { printf "%.2f", n / a }') photos/s)"
echo "vipsthumbnail -s 896 + base64 x $rounds: ${tool} s ($(awk -v a="$tool" -v n="$rounds" 'BEGIN { printf "%.2f", n / a }') photos/s)"
echo "ratio (judge_one / vipsthumbnail + base64 time): $(awk -v a="$ours" -v b="$tool" 'BEGIN { printf "%.3f", a / b }')"
