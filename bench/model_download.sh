#!/usr/bin/env bash
# Model download benchmark: a 1 GiB file fetched from the fake-service tool over loopback TLS by
# the model downloader (streamed to disk, SHA-256 checked, renamed), against `curl -o` followed by
# `sha256sum` of the same file from the same fake in the same run. Prints both times and their
# ratio (above 1 means the downloader is slower than curl plus sha256sum).
# Usage: bench/model_download.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_MIB: size)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/fake_bench.sh
mib=${BENCH_MIB:-1024}

fake_bench_open model_download_bench model "${1:-build}"

file="$work/model.bin"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$file"
size=$((mib * 1024 * 1024))
want=$(sha256sum "$file" | cut -d' ' -f1)

cat >"$work/script.json" <<JSON
{"tls":{"ca_file":"$work/ca.pem"},
 "routes":[{"method":"GET","path":"/model.bin","default":{"status":200,"body_file":"$file"}}]}
JSON
fake_bench_start "$work/script.json" "$work/fake.out"
base=$addr

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f\n", a - b }'; }
rate() { awk -v m="$mib" -v s="$1" 'BEGIN { printf "%.1f", m / s }'; }

mkdir -p "$work/ours"
ours_s=$("$driver" "$base/model.bin" "$size" "$want" "$work/ca.pem" "$work/ours")
[ "$(sha256sum "$work/ours/model.bin" | cut -d' ' -f1)" = "$want" ] || { echo "downloaded file differs" >&2; exit 1; }
rm -f "$work/ours/model.bin"

t=$(now)
curl -s -f --cacert "$work/ca.pem" -o "$work/curl.bin" "$base/model.bin"
got=$(sha256sum "$work/curl.bin" | cut -d' ' -f1)
curl_s=$(elapsed "$t")
[ "$got" = "$want" ] || { echo "curl's file differs" >&2; exit 1; }

echo "downloader (fetch + verify): $(rate "$ours_s") MiB/s ($ours_s s)"
echo "curl -o + sha256sum        : $(rate "$curl_s") MiB/s ($curl_s s)"
echo "ratio downloader/curl time: $(awk -v a="$ours_s" -v b="$curl_s" 'BEGIN { printf "%.2f", a / b }')"
