#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build, several at once, each from its seed corpus plus new inputs
# for a time or a number of executions. A crash, a leak, a sanitizer report, an input over the
# time-out or over the memory limit fails the target; its report and the input (as hex) are printed.
# Prints one line per target and ends with "fuzz: N passed, N failed"; exits non-zero on a failure.
#
# Usage: fuzz/run.sh [--build DIR] [--time SECONDS] [--runs N] [--jobs N] [--workers N] [--stats FILE]
#                    [TARGET...]
#   --time, --runs  new inputs for SECONDS (default 20) or N executions, whichever ends first
#   --workers N     N processes per target (default 1), sharing its corpus and splitting --runs among
#                   them; each takes one of the --jobs places. For slow readers that would otherwise
#                   keep one core for hours while the others sit idle.
#   --stats FILE    appends "target executions exec/s edges features findings" lines for each target
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build-fuzz"
time_limit=""
runs_limit=""
jobs=$(nproc)
workers=1
stats=""
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --time) time_limit=$2; shift 2 ;;
    --runs) runs_limit=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --stats) stats=$2; shift 2 ;;
    -*) echo "fuzz/run.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
case $workers in '' | *[!0-9]* | 0) echo "fuzz/run.sh: --workers takes a positive number" >&2; exit 2 ;; esac
limit=()
# Each worker runs its share; libFuzzer reloads the shared corpus, so what one finds the others build on.
[ -n "$runs_limit" ] && limit+=(-runs="$(((runs_limit + workers - 1) / workers))")
[ -n "$time_limit" ] && limit+=(-max_total_time="$time_limit")
[ ${#limit[@]} -eq 0 ] && limit=(-max_total_time=20)
build=$(cd "$build" 2>/dev/null && pwd) || { echo "fuzz/run.sh: no fuzz build; run BUILD_TYPE=fuzz ./setup.sh" >&2; exit 2; }
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/fuzz_*; do [ -x "$exe" ] && targets+=("${exe##*/fuzz_}"); done
fi

# The dictionary each target reads, where one helps.
dict_of() {
  case $1 in
    json | start_job | rename_template | search_tokenizer | account_label | update_feed | folio_answers | token_answer | \
      test_catalogue) echo json ;;
    exif_tiff) echo tiff ;;
    exif_container) echo containers ;;
    video) echo boxes ;;
    url | signin_callback) echo url ;;
    cloud_target) echo cloud ;;
    xmp_merge) echo xmp ;;
    judge_reply | kept_digests) echo json ;;
    lfs_pointer) echo lfs ;;
  esac
}

work=$(mktemp -d /tmp/vedeve-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
if ! "$here/make_seeds.sh" "$work/seeds" >"$work/seeds.log" 2>&1; then
  cat "$work/seeds.log" >&2; echo "fuzz/run.sh: seed corpora could not be made" >&2; exit 1
fi

# Once a process's peak memory has passed half the limit, libFuzzer empties the sanitizer's quarantine
# and caches every second for the rest of its life, and every page handed back is faulted in again:
# that took a fifth of a process's time at first and up to half later. A smaller quarantine (the
# sanitizer keeps 256 MB by default) keeps most processes under that mark, and the purge runs every
# 30 s instead (see run_one) for those that pass it, which still bounds what the caches can hold.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0:quarantine_size_mb=64}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One worker of a target: worker 0 writes "<target>.log" and "<target>.rc", worker i>0 adds ".i".
run_one() {
  local t=$1 i=$2 exe="$build/fuzz_$1" log="$work/$1.log" rc="$work/$1.rc" opts=()
  [ "$i" -gt 0 ] && { log="$work/$t.$i.log"; rc="$work/$t.$i.rc"; }
  local d; d=$(dict_of "$t")
  [ -n "$d" ] && opts+=(-dict="$here/dict/$d.dict")
  "$exe" "${limit[@]}" -rss_limit_mb=512 -timeout=5 -purge_allocator_interval=30 -print_final_stats=1 \
    "${opts[@]}" -artifact_prefix="$work/artifacts/$t/" "$work/corpus/$t" "$work/seeds/$t" >"$log" 2>&1
  echo $? >"$rc"
}

running=0
for t in "${targets[@]}"; do
  if [ ! -x "$build/fuzz_$t" ]; then echo "fuzz/run.sh: no target fuzz_$t in $build" >&2; exit 2; fi
  mkdir -p "$work/corpus/$t" "$work/artifacts/$t" "$work/seeds/$t"
  for ((i = 0; i < workers; i++)); do
    run_one "$t" "$i" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
  done
done
wait

passed=0
failed=0
for t in "${targets[@]}"; do
  # The target's figures sum its workers' executions and rates; coverage is the best any reached.
  log="$work/$t.log" rc=0 runs=0 rate=0 cov=0 ft=0 failed_log=""
  for ((i = 0; i < workers; i++)); do
    wlog=$log wrc="$work/$t.rc"
    [ "$i" -gt 0 ] && { wlog="$work/$t.$i.log"; wrc="$work/$t.$i.rc"; }
    r=$(cat "$wrc" 2>/dev/null || echo 1)
    [ "$r" -ne 0 ] && { rc=$r; [ -z "$failed_log" ] && failed_log=$wlog; }
    n=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$wlog" | tail -n 1)
    s=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$wlog" | tail -n 1)
    c=$(grep -oE 'cov: [0-9]+' "$wlog" | tail -n 1 | cut -d' ' -f2)
    f=$(grep -oE 'ft: [0-9]+' "$wlog" | tail -n 1 | cut -d' ' -f2)
    runs=$((runs + ${n:-0})) rate=$((rate + ${s:-0}))
    [ "${c:-0}" -gt "$cov" ] && cov=$c
    [ "${f:-0}" -gt "$ft" ] && ft=$f
  done
  findings=$(find "$work/artifacts/$t" -type f | wc -l)
  [ "$rc" -ne 0 ] && [ "$findings" -eq 0 ] && findings=1
  [ -n "$stats" ] && echo "$t $runs $rate $cov $ft $findings" >>"$stats"
  if [ "$rc" -eq 0 ]; then
    passed=$((passed + 1))
    echo "fuzz_$t: passed ($runs inputs, $rate/s, $cov edges)"
  else
    failed=$((failed + 1))
    echo "fuzz_$t: FAILED (exit $rc)"
    grep -vE '^(#[0-9]+|INFO:|MS:|stat::|	NEW_FUNC|Done )' "$failed_log" | tail -n 80
    # The work folder goes at exit: the input is printed whole (up to 64 KB, more than any seed or
    # input of the targets) and kept beside the build, so the target can be run on it again.
    for a in "$work/artifacts/$t"/*; do
      [ -f "$a" ] || continue
      kept="$build/findings/$t/${a##*/}"
      mkdir -p "${kept%/*}" && cp "$a" "$kept"
      echo "-- input ${a##*/} ($(stat -c %s "$a") bytes, kept as $kept), as hex:"
      head -c 65536 "$a" | od -A x -t x1z -v
    done
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
