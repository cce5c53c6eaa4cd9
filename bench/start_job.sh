#!/usr/bin/env bash
# Job start benchmark: "start_job" of a 20,000-file card (request checks, scan, folder planning,
# recording the job), sent to the test host over HTTP as the interface sends it, until the job's
# first "job-progress" event, and the whole offload of that card to 2 destinations until the
# event that says it ended, each against `cp -r` to both destinations + `sync` + `xxhsum -H2` of
# the source and of both copies, measured in the same run. The card holds RAW+JPEG pairs and
# videos in DCIM folders and a few hidden system files (which a job leaves on the card). Prints
# both ratios (below 1: we are faster), the bytes copied and the host's peak memory. The time until
# the first "job-progress" is also set against the `sqlite3` command writing the same job record (a
# job of as many files on as many destinations, in one transaction, on the job store's schema).
# Usage: bench/start_job.sh [build dir]   (BENCH_DIR: where to write, default /tmp;
#        BENCH_FILES: number of files, default 20000; BENCH_KIB: size of each file, default 16)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/start_job_bench"
host="$build/vusk-vedeve-testhost"
create="$build/bench/store_create_bench"
[ -x "$driver" ] && [ -x "$create" ] && [ -x "${BENCH_HOST:-$host}" ] \
  || cmake --build "$build" --target start_job_bench store_create_bench vusk-vedeve-testhost >/dev/null
# BENCH_SHAPES runs several cards in one go: "FILESxKIBxDESTINATIONS …", e.g. the default set
# "20000x16x2 2000x1024x2 200x10240x3 100000x16x2"; each shape runs this script once.
if [ -n "${BENCH_SHAPES:-}" ]; then
  for shape in $BENCH_SHAPES; do
    IFS=x read -r f k d <<<"$shape"
    echo "== $f files of $k KiB to $d destinations (load: $(cut -d' ' -f1-3 /proc/loadavg))"
    BENCH_SHAPES= BENCH_FILES=$f BENCH_KIB=$k BENCH_DESTS=$d "$0" "$build"
  done
  exit 0
fi
files=${BENCH_FILES:-20000}
kib=${BENCH_KIB:-16}
dests=${BENCH_DESTS:-2}
[ -n "${BENCH_HOST:-}" ] && host=$BENCH_HOST

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-start-job-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
src="$work/EOS_DIGITAL"
echo "making $files files of $kib KiB (RAW+JPEG pairs and videos in DCIM folders, hidden files) in $src"
head -c $((kib * 1024)) /dev/urandom >"$work/seed"
/usr/bin/python3 - "$src" "$files" "$work/seed" <<'PY'
import os, sys
root, total, seed = sys.argv[1], int(sys.argv[2]), open(sys.argv[3], 'rb').read()
hidden = ['.Trashes/501/.DS_Store', '.fseventsd/fseventsd-uuid', '.Spotlight-V100/Store-V2/store.db',
          'DCIM/.DS_Store', 'DCIM/100CANON/._IMG_0001.JPG']
for rel in hidden:
    os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
    with open(os.path.join(root, rel), 'wb') as f:
        f.write(seed[:512])
made = len(hidden)
n = 0
while made < total:
    n += 1
    folder = os.path.join(root, 'DCIM', '%dCANON' % (100 + n // 1000))
    os.makedirs(folder, exist_ok=True)
    names = ['MVI_%04d.MP4' % (n % 10000)] if n % 10 == 0 else ['IMG_%04d.CR3' % (n % 10000), 'IMG_%04d.JPG' % (n % 10000)]
    for name in names:
        if made == total:
            break
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(seed[:len(seed) - 8] + made.to_bytes(8, 'little'))
        made += 1
PY
sync
# The job's files (the hidden ones stay on the card): their bytes and their number.
read -r bytes job_files < <(find "$src" -type f -not -path '*/.*' -printf '%s\n' | awk '{ s += $1; n++ } END { print s, n }')

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f\n", a - b }'; }
targets=()
for i in $(seq "$dests"); do targets+=("$work/d$i"); done
fresh() { rm -rf "${targets[@]}" "$work"/xdg; sync; mkdir -p "${targets[@]}" "$work/xdg/data" "$work/xdg/cache"; }
# Drops the cached pages of every file below the folders given, so a hash reads the drive.
drop() { find "$@" -type f -print0 | xargs -0 -r /usr/bin/python3 -c '
import os, sys
for p in sys.argv[1:]:
    fd = os.open(p, os.O_RDONLY); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED); os.close(fd)'; }

fresh
read -r first whole status peak_kib < <(XDG_DATA_HOME="$work/xdg/data" XDG_CACHE_HOME="$work/xdg/cache" \
  "$driver" "$host" "$src" "${targets[@]}")
[ "$status" = "complete" ] || { echo "job ended $status" >&2; exit 1; }

fresh
t=$(now)
for d in "${targets[@]}"; do cp -r "$src/." "$d/" & done
wait
sync
plain=$(elapsed "$t")
drop "$src" "${targets[@]}"
find "$src" -type f -exec xxhsum -H2 {} + >/dev/null 2>&1
for d in "${targets[@]}"; do find "$d" -type f -exec xxhsum -H2 {} + >/dev/null 2>&1 & done
wait
theirs=$(elapsed "$t")

"$create" sql "$job_files" "$dests" >"$work/inserts.sql"
"$create" init "$work/record.db"
t=$(now)
sqlite3 "$work/record.db" <"$work/inserts.sql" >/dev/null
inserts=$(elapsed "$t")
rm -f "$work"/record.db* "$work/inserts.sql"

echo "start_job until the first job-progress: ${first}s; whole offload to $dests destinations: ${whole}s"
echo "cp -r to each + sync: ${plain}s; + xxhsum -H2 of the card and every copy, cached pages dropped: ${theirs}s"
awk -v a="$whole" -v b="$plain" 'BEGIN { printf "ratio (whole offload / unverified cp+sync): %.2f\n", a / b }'
awk -v a="$first" -v b="$theirs" 'BEGIN { printf "ratio (start until first progress / cp+sync+xxhsum): %.2f\n", a / b }'
awk -v a="$whole" -v b="$theirs" 'BEGIN { printf "ratio (whole offload / cp+sync+xxhsum): %.2f\n", a / b }'
echo "sqlite3 writing the same job record ($job_files files x $dests destinations): ${inserts}s"
awk -v a="$first" -v b="$inserts" 'BEGIN { printf "ratio (start until first progress / sqlite3 inserts): %.2f\n", a / b }'
awk -v n="$bytes" -v t="$whole" 'BEGIN { printf "bytes of the card: %d (%.1f MiB), copied to each destination at %.1f MiB/s\n", n, n / 1048576, n / 1048576 / t }'
echo "peak memory of the test host: $((peak_kib / 1024)) MiB"
