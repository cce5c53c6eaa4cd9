#!/usr/bin/env bash
# Upload benchmark: a 1 GiB PUT whose body is a file range, sent through the HTTP client to the
# fake-service tool in its own process (which hashes and discards the body), against `curl -T` of
# the same bytes to the same fake in the same run. Prints both throughputs and their ratio (above 1
# means the client is slower than curl), and sha256sum's own rate over the file: when the fake's
# receiving rate is far above the upload rates that later benchmarks measure, the fake is not
# their bottleneck. Every body the fake logs must carry the file's SHA-256.
# Usage: bench/http_upload.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_MIB: size)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/fake_bench.sh
mib=${BENCH_MIB:-1024}

fake_bench_open http_upload_bench upload "${1:-build}"

# 1 MiB of padding before the range, so that the client reads from an offset.
file="$work/body.bin"
head -c $(((mib + 1) * 1024 * 1024)) /dev/urandom >"$file"
length=$((mib * 1024 * 1024))
offset=$((1024 * 1024))
tail -c "$length" "$file" >"$work/range.bin"

cat >"$work/script.json" <<JSON
{"listener":"raw","routes":[{"method":"PUT","path":"/upload","default":{"status":201}}]}
JSON
fake_bench_start "$work/script.json" "$work/fake.out"
base=$addr

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f\n", a - b }'; }
rate() { awk -v m="$mib" -v s="$1" 'BEGIN { printf "%.1f", m / s }'; }

cat "$work/range.bin" >/dev/null  # warm the page cache for both runs
t=$(now); want=$(sha256sum "$work/range.bin" | cut -d' ' -f1); hash_s=$(elapsed "$t")
ours_s=$("$driver" "$base/upload" "$file" "$offset" "$length")
t=$(now)
curl -s -f -o /dev/null -H 'Expect:' -H 'Content-Type: application/octet-stream' -T "$work/range.bin" "$base/upload"
curl_s=$(elapsed "$t")

curl -s "$base/__fake/log" >"$work/log.json"
/usr/bin/python3 - "$want" "$length" "$work/log.json" <<'PY'
import json, sys
want, length = sys.argv[1], int(sys.argv[2])
entries = json.load(open(sys.argv[3]))
assert len(entries) == 2, f"expected 2 uploads in the fake's log, found {len(entries)}"
for e in entries:
    assert e["body_length"] == length and e["body_sha256"] == want and e["body_complete"], e
PY

echo "client (file range)  : $(rate "$ours_s") MiB/s ($ours_s s)"
echo "curl -T              : $(rate "$curl_s") MiB/s ($curl_s s)"
echo "sha256sum of the file: $(rate "$hash_s") MiB/s ($hash_s s)"
echo "ratio client/curl time: $(awk -v a="$ours_s" -v b="$curl_s" 'BEGIN { printf "%.2f", a / b }')"
