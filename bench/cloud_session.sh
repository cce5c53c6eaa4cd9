#!/usr/bin/env bash
# Resumable cloud upload benchmark: through cloud::upload, sessions to each provider's drive fake in
# a process of its own (the fake-service tool, which checks each request as the provider would,
# hashes the upload and discards it), once for one large video (BENCH_BIG_MIB, default 4096) and
# once for four files at a time (BENCH_EACH_MIB each, default 1024), seeded content; then curl
# sends the same chunk ranges with the same headers, one request per chunk, one curl per file, to
# the same fake. Prints per provider and case the MiB/s, CPU seconds and peak RSS of each, the
# ratios client/curl (above 1: the client costs more), and whether the client's RSS grew by no
# more than the chunks in flight plus 32 MiB. curl's RSS is the largest of its processes.
# Usage: bench/cloud_session.sh [build dir]   (BENCH_DIR: where to write, default /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/fake_bench.sh
big=${BENCH_BIG_MIB:-4096}
each=${BENCH_EACH_MIB:-1024}

fake_bench_open cloud_session_bench session "${1:-build}"

make_files() {  # folder count MiB
  mkdir -p "$1"
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import random, sys
folder, n, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(n):
    rng = random.Random(20261217 + i)
    with open(f"{folder}/{i}.bin", "wb") as f:
        for _ in range(mib):
            f.write(rng.randbytes(1024 * 1024))
PY
}
make_files "$work/big" 1 "$big"
make_files "$work/four" 4 "$each"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

for provider in dropbox box googleDrive; do
  for case_ in big four; do
    count=1; mib=$big
    [ "$case_" = four ] && { count=4; mib=$((4 * each)); }
    fake_bench_drive "$provider"

    cat "$work/$case_"/*.bin >/dev/null  # warm the page cache for both runs
    read -r ours_s ours_cpu ours_rss start_rss chunk < <("$driver" run "$provider" "$addr" "$token" "$work/$case_" "$count")

    mkdir -p "$work/curl"
    "$driver" curl-config "$provider" "$addr" "$token" "$work/$case_" "$count" "$work/curl"
    cat "$work"/curl/*.part >/dev/null
    confs=$(ls "$work"/curl/*.conf | tr '\n' ' ')
    read -r curl_s curl_user curl_sys curl_rss < <(/usr/bin/time -f "%e %U %S %M" bash -c '
      for c in '"$confs"'; do curl -sS --no-progress-meter -f -K "$c" >/dev/null & done
      failed=0; for p in $(jobs -p); do wait "$p" || failed=1; done; exit $failed' 2>&1 | tail -n 1)
    curl_cpu=$(awk -v u="$curl_user" -v s="$curl_sys" 'BEGIN { printf "%.3f", u + s }')
    fake_bench_stop
    rm -rf "$work/curl"

    bound=$((start_rss + count * chunk / 1024 + 32 * 1024))
    within=yes; [ "$ours_rss" -le "$bound" ] || within=NO
    echo "$provider $case_ ($count x $((mib / count)) MiB): client $(awk -v m="$mib" -v s="$ours_s" 'BEGIN { printf "%.0f", m / s }') MiB/s," \
      "${ours_cpu} s CPU, ${ours_rss} KiB peak (start ${start_rss}, bound ${bound}: ${within});" \
      "curl $(awk -v m="$mib" -v s="$curl_s" 'BEGIN { printf "%.0f", m / s }') MiB/s, ${curl_cpu} s CPU, ${curl_rss} KiB peak;" \
      "ratio time $(ratio "$ours_s" "$curl_s"), CPU $(ratio "$ours_cpu" "$curl_cpu"), RSS $(ratio "$ours_rss" "$curl_rss")"
  done
done
