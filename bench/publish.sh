#!/usr/bin/env bash
# Preview publishing benchmark: 1,000 preview JPEGs of about 400 KB published by the pipeline's
# three upload workers to the gallery fake (fake-service in its own process, "gallery" module,
# which checks each body's SHA-256), against `curl --parallel --parallel-max 3` PUTting the same
# bodies with the same query and headers to the same fake in the same run. Prints requests per
# second and CPU seconds of each client and the ratios (above 1 means the client is slower or
# costlier than curl). Every request the fake logs must have been accepted with 200.
# Usage: bench/publish.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_COUNT)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/fake_bench.sh
count=${BENCH_COUNT:-1000}

fake_bench_open publish_bench publish "${1:-build}"

# One noisy JPEG of about 400 KB; each preview is that JPEG with its number as a trailing
# comment, so every body and its SHA-256 differ.
mkdir -p "$work/previews" "$work/bodies"
convert -size 900x700 xc:gray +noise Random -quality 80 "$work/base.jpg"
for i in $(seq 0 $((count - 1))); do
  { cat "$work/base.jpg"; printf 'preview %d' "$i"; } >"$work/previews/$i.jpg"
done

cat >"$work/script.json" <<JSON
{"modules":["gallery"],
 "routes":[{"method":"PUT","path":"/api/lightroom/publish","body_dir":"$work/bodies"}]}
JSON
fake_bench_start "$work/script.json" "$work/fake.out"
base=$addr

cat "$work"/previews/*.jpg >/dev/null  # warm the page cache for both runs
read -r ours_s ours_user ours_sys < <("$driver" "$base" "$work/previews" "$count")
rm -rf "$work/bodies"/*
"$driver" "$base" "$work/previews" "$count" --curl-config "$work/curl.config"
read -r curl_s curl_user curl_sys < <(/usr/bin/python3 - "$work/curl.config" <<'PY'
import os, subprocess, sys, time
start = time.monotonic()
child = subprocess.Popen(["curl", "-s", "--no-progress-meter", "--parallel", "--parallel-max", "3", "-K", sys.argv[1]])
_, status, usage = os.wait4(child.pid, 0)
secs = time.monotonic() - start
if status != 0:
    sys.exit(f"curl failed with status {status}")
print(f"{secs:.3f} {usage.ru_utime:.3f} {usage.ru_stime:.3f}")
PY
)
rm -rf "$work/bodies"

curl -s "$base/__fake/log" >"$work/log.json"
/usr/bin/python3 - "$count" "$work/log.json" <<'PY'
import json, sys
count = int(sys.argv[1])
entries = [e for e in json.load(open(sys.argv[2])) if e["method"] == "PUT"]
assert len(entries) == 2 * count, f"expected {2 * count} uploads in the fake's log, found {len(entries)}"
bad = [e for e in entries if e["status"] != 200]
assert not bad, f"{len(bad)} uploads were not accepted, first: {bad[0]}"
PY

rps() { awk -v n="$count" -v s="$1" 'BEGIN { printf "%.1f", n / s }'; }
cpu() { awk -v u="$1" -v s="$2" 'BEGIN { printf "%.3f", u + s }'; }
ours_cpu=$(cpu "$ours_user" "$ours_sys")
curl_cpu=$(cpu "$curl_user" "$curl_sys")
echo "upload workers: $(rps "$ours_s") requests/s ($ours_s s), CPU $ours_cpu s"
echo "curl --parallel: $(rps "$curl_s") requests/s ($curl_s s), CPU $curl_cpu s"
echo "ratio workers/curl time: $(awk -v a="$ours_s" -v b="$curl_s" 'BEGIN { printf "%.2f", a / b }')"
echo "ratio workers/curl CPU: $(awk -v a="$ours_cpu" -v b="$curl_cpu" 'BEGIN { printf "%.2f", a / b }')"
