#!/usr/bin/env bash
# RAW-originals benchmark: one original of random bytes (2 GiB by default) archived through the
# upload of one file against the gallery fake and the storage fake, each in its own process: the
# checksum pass, then the create, the parts straight from the file and the complete. Against it,
# in the same run: sha256sum of the file, and curl PUTting the same part ranges (split beforehand,
# not timed) to the same storage fake at part URLs the gallery fake signed. Prints both times,
# the throughputs, their ratio, and the client's peak RSS at two part sizes (it must not grow with
# the part size: the parts are read from the file while they are sent).
# Usage: bench/originals.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_MIB: size;
#        BENCH_PART_MIB: the part size, default 64; BENCH_SMALL_PART_MIB: the second, default 8)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/fake_bench.sh
mib=${BENCH_MIB:-2048}
part_mib=${BENCH_PART_MIB:-64}
small_mib=${BENCH_SMALL_PART_MIB:-8}

fake_bench_open originals_bench originals "${1:-build}"

file="$work/IMG_0001.CR3"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$file"
mkdir -p "$work/parts"
cat >"$work/storage.json" <<JSON
{"listener":"raw","modules":["storage"],"settings":{"storage":{"key":"bench-key","dir":"$work/parts"}}}
JSON
fake_bench_start "$work/storage.json" "$work/storage.out" "the storage fake"
storage=$addr

gallery_for() {  # name, part size in MiB → `addr` of a gallery fake handing out such parts
  cat >"$work/gallery-$1.json" <<JSON
{"modules":["gallery"],"settings":{"gallery":{"part_size":$(($2 * 1024 * 1024)),
 "storage":{"base":"$storage","key":"bench-key","dir":"$work/parts"}}}}
JSON
  fake_bench_start "$work/gallery-$1.json" "$work/gallery-$1.out" "the gallery fake"
}
# One gallery per run: a gallery that already holds a file's SHA-256 completes it at once.
gallery_for client "$part_mib"; gallery=$addr
gallery_for small "$small_mib"; small=$addr
gallery_for curl "$part_mib"; fresh=$addr

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f\n", a - b }'; }
rate() { awk -v m="$mib" -v s="$1" 'BEGIN { printf "%.1f", m / s }'; }

cat "$file" >/dev/null  # warm the page cache for every run
mkdir -p "$work/run1" "$work/run2"
read -r sum_s parts_s rss <<<"$("$driver" "$gallery" "$file" "$work/run1")"
read -r _ _ small_rss <<<"$("$driver" "$small" "$file" "$work/run2")"

# The standard tools: sha256sum, then curl PUTting each part range to a URL the gallery signed.
t=$(now); want=$(sha256sum "$file" | cut -d' ' -f1); hash_s=$(elapsed "$t")
split -b $((part_mib * 1024 * 1024)) -d -a 4 "$file" "$work/range."
size=$(stat -c %s "$file")
curl -s -f -X POST -H 'Authorization: Bearer bench' -H 'Content-Type: application/json' \
  -d "{\"filename\":\"curl.CR3\",\"jobKey\":\"curl\",\"layout\":\"full\",\"path\":\"curl.CR3\",\"sha256\":\"$want\",\"size\":$size}" \
  "$fresh/api/publish/galleries/g1/originals" >"$work/create.json"
mapfile -t urls < <(/usr/bin/python3 -c 'import json,sys; [print(p["url"]) for p in sorted(json.load(open(sys.argv[1]))["upload"]["parts"], key=lambda p: p["n"])]' "$work/create.json")
ranges=("$work"/range.*)
[ "${#urls[@]}" -eq "${#ranges[@]}" ] || { echo "the gallery listed ${#urls[@]} part URLs for ${#ranges[@]} parts" >&2; exit 1; }
t=$(now)
for i in "${!ranges[@]}"; do
  curl -s -f -o /dev/null -H 'Expect:' -H 'Content-Type:' -T "${ranges[$i]}" "${urls[$i]}"
done
curl_s=$(elapsed "$t")

ours=$(awk -v a="$sum_s" -v b="$parts_s" 'BEGIN { printf "%.3f", a + b }')
theirs=$(awk -v a="$hash_s" -v b="$curl_s" 'BEGIN { printf "%.3f", a + b }')
echo "original: $mib MiB, parts of $part_mib MiB"
echo "client checksum pass (SHA-256 + XXH3-128): $(rate "$sum_s") MiB/s ($sum_s s)"
echo "client parts (create, PUTs, complete)    : $(rate "$parts_s") MiB/s ($parts_s s)"
echo "sha256sum                                : $(rate "$hash_s") MiB/s ($hash_s s)"
echo "curl -T of the same part ranges          : $(rate "$curl_s") MiB/s ($curl_s s)"
echo "ratio client/(sha256sum + curl) time     : $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')"
echo "client peak RSS: ${rss} KiB with $part_mib MiB parts, ${small_rss} KiB with $small_mib MiB parts"
