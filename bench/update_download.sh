#!/usr/bin/env bash
# Update download benchmark: a 200 MiB package signed with minisign (prehashed "ED"), fetched from
# the fake-service tool over loopback TLS by the updater plugin (streamed into a file in the work
# folder, signature verified after the last chunk), against `curl -o` followed by `minisign -V` of the same package
# from the same fake in the same run. Prints both times and their ratio (above 1 means the
# plugin is slower than curl plus minisign).
# Usage: bench/update_download.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_MIB: size)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/fake_bench.sh
mib=${BENCH_MIB:-200}

fake_bench_open update_download_bench update "${1:-build}"

package="$work/package.tar.gz"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$package"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$package" -x "$work/package.minisig" -t "$(printf 'timestamp:0\tversion:0.2.8')" >/dev/null

cat >"$work/script.json" <<JSON
{"tls":{"ca_file":"$work/ca.pem"}, "modules":["update-feed"],
 "routes":[{"method":"GET","path":"/package.tar.gz","default":{"status":200,"body_file":"$package"}}]}
JSON
fake_bench_start "$work/script.json" "$work/fake.out"
base=$addr

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f\n", a - b }'; }
rate() { awk -v m="$mib" -v s="$1" 'BEGIN { printf "%.1f", m / s }'; }

ours_s=$("$driver" "$base/package.tar.gz" "$work/package.minisig" "$work/key.pub" "$work/ca.pem")

t=$(now)
curl -s -f --cacert "$work/ca.pem" -o "$work/curl.bin" "$base/package.tar.gz"
minisign -V -q -p "$work/key.pub" -m "$work/curl.bin" -x "$work/package.minisig"
curl_s=$(elapsed "$t")

echo "updater (fetch + verify) : $(rate "$ours_s") MiB/s ($ours_s s)"
echo "curl -o + minisign -V    : $(rate "$curl_s") MiB/s ($curl_s s)"
echo "ratio updater/curl time: $(awk -v a="$ours_s" -v b="$curl_s" 'BEGIN { printf "%.2f", a / b }')"
