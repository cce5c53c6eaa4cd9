# Sourced by the benchmarks that time a bench driver against the fake-service tool in its own
# process.
# fake_bench_open <driver target> <work name> [build dir]: builds the driver and the fake when they
# are missing and sets `build`, `driver`, `fake` and `work` (a fresh folder under BENCH_DIR, default
# /tmp). On exit the process in `fake_pid` and every one in `pids` is stopped and `work` removed.
fake_bench_open() {
  build=${3:-build}
  driver="$build/bench/$1"
  fake="$build/tests/fake-service"
  [ -x "$driver" ] || cmake --build "$build" --target "$1" >/dev/null
  [ -x "$fake" ] || cmake --build "$build" --target fake-service >/dev/null
  work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-$2-bench.XXXXXX")
  fake_pid=""
  pids=()
  trap fake_bench_close EXIT
}

fake_bench_close() {
  for p in ${fake_pid:-} "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}

# fake_bench_start <script file> <output file>: starts one more fake and leaves its base address in
# `addr` (empty when it did not start within 5 s). Not for a command substitution: a fake started
# in that subshell would be missing from `pids` and outlive the benchmark.
fake_bench_start() {
  "$fake" --script "$1" >"$2" &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$2" ] && break; sleep 0.05; done
  addr=$(head -n 1 "$2")
}
