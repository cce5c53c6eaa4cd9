#!/usr/bin/env bash
# Speed-test honesty benchmark: the figures the photographer sees against standard tools measured in
# the same run, each as a ratio of the two rates (close to 1 means the figure is honest).
#  - "drive_speed" in the temporary folder against `dd bs=8M count=32 conv=fsync` of the same block
#    into the same folder;
#  - "speed_test"'s download figure against `curl -w '%{speed_download}'` of the same 25,000,000
#    bytes from the loopback speed-test fake (the fake-service tool with its "speedtest" module).
# Usage: bench/speed.sh [build dir]   (BENCH_DIR: the folder tested, default /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/fake_bench.sh

fake_bench_open speed_bench speed "${1:-build}"

"$driver" block "$work/block.bin"
# dd gets the same block 32 times over, as the test writes it, from a file already in memory.
for _ in $(seq 1 32); do cat "$work/block.bin"; done >"$work/blocks.bin"
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Three alternating runs of each; the medians are compared (a busy machine's disk is noisy).
drive_runs=()
dd_runs=()
for _ in 1 2 3; do
  line=$(dd if="$work/blocks.bin" of="$work/x" bs=8M count=32 conv=fsync 2>&1 >/dev/null | tail -n 1)
  bytes=$(echo "$line" | awk '{ print $1 }')
  secs=$(echo "$line" | sed -E 's/.*copied, ([0-9.,]+) s.*/\1/' | tr , .)
  dd_runs+=("$(awk -v b="$bytes" -v s="$secs" 'BEGIN { printf "%.3f", b / s / 1e6 }')")
  rm -f "$work/x"
  drive_runs+=("$("$driver" drive "$work")")
done
rm -f "$work/blocks.bin"
ours_drive=$(printf '%s\n' "${drive_runs[@]}" | median)
dd_rate=$(printf '%s\n' "${dd_runs[@]}" | median)
[ -z "$(find "$work" -name '.vuskvedeve-speedtest-*')" ] || { echo "drive_speed left its file behind" >&2; exit 1; }

echo '{"modules":["speedtest"]}' >"$work/script.json"
fake_bench_start "$work/script.json" "$work/fake.out"
base=$addr
# Likewise three alternating runs each for the download.
ours_runs=()
curl_runs=()
for _ in 1 2 3; do
  ours_runs+=("$("$driver" network "$base")")
  bps=$(curl -s -f -o /dev/null -w '%{speed_download}' "$base/__down?bytes=25000000")
  curl_runs+=("$(awk -v b="$bps" 'BEGIN { printf "%.3f", b * 8 / 1e6 }')")
done
ours_down=$(printf '%s\n' "${ours_runs[@]}" | median)
curl_down=$(printf '%s\n' "${curl_runs[@]}" | median)

echo "drive_speed           : $ours_drive MB/s (median of ${drive_runs[*]})"
echo "dd conv=fsync         : $dd_rate MB/s (median of ${dd_runs[*]})"
echo "ratio drive_speed/dd  : $(awk -v a="$ours_drive" -v b="$dd_rate" 'BEGIN { printf "%.2f", a / b }')"
echo "speed_test download   : $ours_down Mbps (median of ${ours_runs[*]})"
echo "curl speed_download   : $curl_down Mbps (median of ${curl_runs[*]})"
echo "ratio download/curl   : $(awk -v a="$ours_down" -v b="$curl_down" 'BEGIN { printf "%.2f", a / b }')"
