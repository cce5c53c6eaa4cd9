#!/usr/bin/env bash
# One-request cloud upload benchmark: BENCH_FILES files (default 500) of 4 MiB of seeded content go
# through the provider client's upload_small, four at a time, to each provider's drive fake in a
# process of its own (the fake-service tool, which checks each request as the provider would,
# hashes the upload and discards it); then `curl --parallel --parallel-max 4` sends the same
# bodies with the same headers to the same fake. Prints per provider the files per second, CPU
# seconds and peak RSS of each, and the ratios client/curl (above 1: the client costs more).
# Usage: bench/cloud_upload.sh [build dir]   (BENCH_DIR: where to write, default /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/fake_bench.sh
files=${BENCH_FILES:-500}

fake_bench_open cloud_upload_bench cloud "${1:-build}"

mkdir -p "$work/files"
/usr/bin/python3 - "$work/files" "$files" <<'PY'
import random, sys
folder, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261216)
for i in range(n):
    with open(f"{folder}/{i}.bin", "wb") as f:
        f.write(rng.randbytes(4 * 1024 * 1024))
PY
cat "$work"/files/*.bin >/dev/null  # warm the page cache for both runs

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

for provider in dropbox box googleDrive; do
  fake_bench_drive "$provider"

  read -r ours_s ours_cpu ours_rss < <("$driver" run "$provider" "$addr" "$token" "$work/files" "$files")
  mkdir -p "$work/curl"
  "$driver" curl-config "$provider" "$addr" "$token" "$work/files" "$files" "$work/curl"
  cat "$work"/curl/*.body >/dev/null 2>&1 || true
  read -r curl_s curl_user curl_sys curl_rss < <(/usr/bin/time -f "%e %U %S %M" \
    curl -sS --no-progress-meter --parallel --parallel-max 4 -K "$work/curl/curl.conf" 2>&1 >/dev/null | tee "$work/curl.err" | tail -n 1)
  curl_cpu=$(awk -v u="$curl_user" -v s="$curl_sys" 'BEGIN { printf "%.3f", u + s }')

  curl -s "$addr/__fake/log" >"$work/log.json"
  /usr/bin/python3 - "$work/log.json" "$files" <<'PY'
import json, sys
entries = [e for e in json.load(open(sys.argv[1])) if "upload" in e["target"] or "/files/content" in e["target"]]
n = int(sys.argv[2])
ok = [e for e in entries if e["status"] in (200, 201) and e["body_complete"]]
assert len(ok) == 2 * n, f"expected {2 * n} stored uploads, found {len(ok)} of {len(entries)}: {entries[:1]}"
PY
  fake_bench_stop
  rm -rf "$work/curl"

  echo "$provider: client $(awk -v n="$files" -v s="$ours_s" 'BEGIN { printf "%.1f", n / s }') files/s, ${ours_cpu} s CPU, ${ours_rss} KiB peak;" \
    "curl $(awk -v n="$files" -v s="$curl_s" 'BEGIN { printf "%.1f", n / s }') files/s, ${curl_cpu} s CPU, ${curl_rss} KiB peak;" \
    "ratio time $(ratio "$ours_s" "$curl_s"), CPU $(ratio "$ours_cpu" "$curl_cpu"), RSS $(ratio "$ours_rss" "$curl_rss")"
done
