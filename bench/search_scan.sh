#!/usr/bin/env bash
# Folder scan benchmark: the walk and row update of photo search over a generated tree of 50,000
# files (100 folders; JPEG and RAW names with some PNG, MOV and hidden files between them, all
# empty), a first run that inserts every photo and a second that changes nothing, each against
# `find TREE -printf '%s %T@ %p\n'` over the same tree in the same run. A ratio below 1 means we
# are faster.
# Usage: bench/search_scan.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_FILES: count)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/search_scan_bench"
[ -x "$driver" ] || cmake --build "$build" --target search_scan_bench >/dev/null
files=${BENCH_FILES:-50000}

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-search-scan-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
echo "making $files files in $tree"
/usr/bin/python3 - "$tree" "$files" <<'PY'
import os, sys
tree, files = sys.argv[1], int(sys.argv[2])
exts = ["JPG", "JPG", "jpeg", "CR3", "NEF", "JPG", "PNG", "MOV", "JPG", "ARW"]
for i in range(files):
    folder = os.path.join(tree, "shoot %03d" % (i // 500))
    if i % 500 == 0:
        os.makedirs(folder)
    name = ("._IMG_%05d.JPG" % i) if i % 50 == 49 else "IMG_%05d.%s" % (i, exts[i % 10])
    open(os.path.join(folder, name), "wb").close()
PY
mkdir "$work/data"

now() { date +%s.%N; }
find_once() {
  local t
  t=$(now)
  find "$tree" -printf '%s %T@ %p\n' >/dev/null
  awk -v a="$(now)" -v b="$t" 'BEGIN { printf "%.3f", a - b }'
}
find_first=$(find_once)
read -r _ first _ second _ photos < <("$driver" "$work/data" "$tree")
find_second=$(find_once)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "first run (inserts $photos photos): ${first} s against find ${find_first} s, ratio $(ratio "$first" "$find_first")"
echo "second run (no change):            ${second} s against find ${find_second} s, ratio $(ratio "$second" "$find_second")"
