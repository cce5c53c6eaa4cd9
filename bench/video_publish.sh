#!/usr/bin/env bash
# Video publishing benchmark: a video of BENCH_MIB MiB (default 3072) of seeded random content goes
# through pipeline::publish_video to the gallery fake and the video-host fake, each in a process
# of its own (the fake-service tool; the video host hashes each body and discards it), in 8 MiB
# PATCHes; then curl sends the same 8 MiB PATCHes with the same tus headers, one after another, to
# a new upload on the same video host. Prints the throughput and peak RSS of each and the ratios
# client/curl (time above 1: the client is slower), and how far the client's peak rose above its
# resident size before the upload (the goal: about one chunk).
# Usage: bench/video_publish.sh [build dir]   (BENCH_DIR: where to write, default /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/fake_bench.sh
mib=${BENCH_MIB:-3072}
chunk=$((8 * 1024 * 1024))

fake_bench_open video_publish_bench video "${1:-build}"

mkdir -p "$work/card"
/usr/bin/python3 - "$work/card/MVI_0001.MP4" "$mib" <<'PY'
import random, sys
rng = random.Random(20261217)
with open(sys.argv[1], "wb") as f:
    for _ in range(int(sys.argv[2])):
        f.write(rng.randbytes(1024 * 1024))
PY
cat "$work/card/MVI_0001.MP4" >/dev/null  # warm the page cache for both runs

echo "{\"listener\":\"raw\",\"modules\":[\"video\"],\"settings\":{\"video\":{\"discard\":\"true\",\"dir\":\"$work/host\"}}}" >"$work/video.json"
fake_bench_start "$work/video.json" "$work/video.out" "the video-host fake"
video=$addr
echo "{\"listener\":\"httplib\",\"modules\":[\"gallery\"],\"settings\":{\"gallery\":{\"video_host\":\"$video\"}}}" >"$work/gallery.json"
fake_bench_start "$work/gallery.json" "$work/gallery.out" "the gallery fake"
gallery=$addr

read -r ours_s ours_cpu ours_rss ours_before < <("$driver" run "$gallery" "$video" "$work/card/MVI_0001.MP4")

# curl: a new upload with the host's credentials, then every chunk as its own PATCH.
creds=$(curl -s -f "$video/__video/credentials")
field() { /usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$creds" "$1"; }
sig=$(field signature); exp=$(field expire); vid=$(field videoId); lib=$(field libraryId)
auth=(-H "Tus-Resumable: 1.0.0" -H "AuthorizationSignature: $sig" -H "AuthorizationExpire: $exp" -H "VideoId: $vid"
  -H "LibraryId: $lib")
size=$((mib * 1024 * 1024))
meta="filetype $(printf 'video/mp4' | base64 -w0),title $(printf 'MVI_0001.MP4' | base64 -w0)"
location=$(curl -s -f -D - -o /dev/null -X POST "${auth[@]}" -H "Upload-Length: $size" -H "Upload-Metadata: $meta" \
  "$video/tusupload" | tr -d '\r' | awk -F': ' 'tolower($1) == "location" { print $2 }')
[ -n "$location" ] || { echo "curl: no upload created" >&2; exit 1; }
cat >"$work/curl.sh" <<SH
set -e
for ((i = 0; i < $((size / chunk + (size % chunk > 0))); i++)); do
  dd if="$work/card/MVI_0001.MP4" bs=$chunk skip=\$i count=1 status=none |
    curl -s -f -o /dev/null -X PATCH $(printf '%q ' "${auth[@]}") -H "Upload-Offset: \$((i * $chunk))" \
      -H "Content-Type: application/offset+octet-stream" -H "Expect:" --data-binary @- "$video$location"
done
SH
read -r curl_s curl_rss < <(/usr/bin/time -f "%e %M" bash "$work/curl.sh" 2>&1 >/dev/null | tail -n 1)

curl -s "$video/__video/uploads" >"$work/uploads.json"
/usr/bin/python3 - "$work/uploads.json" "$size" <<'PY'
import json, sys
ups = json.load(open(sys.argv[1]))
size = int(sys.argv[2])
assert len(ups) == 2 and all(u["offset"] == size for u in ups), ups
PY

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
rate() { awk -v m="$mib" -v s="$1" 'BEGIN { printf "%.0f", m / s }'; }
echo "video ${mib} MiB: client $(rate "$ours_s") MiB/s, ${ours_cpu} s CPU, ${ours_rss} KiB peak" \
  "(+$(( (ours_rss - ours_before) / 1024 )) MiB over ${ours_before} KiB before);" \
  "curl $(rate "$curl_s") MiB/s, ${curl_rss} KiB peak; ratio time $(ratio "$ours_s" "$curl_s"), RSS $(ratio "$ours_rss" "$curl_rss")"
