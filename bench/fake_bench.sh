# Sourced by the benchmarks that time a bench driver against the fake-service tool in its own
# process.
# fake_bench_open <driver target> <work name> [build dir]: builds the driver and the fake when they
# are missing and sets `build`, `driver`, `fake` and `work` (a fresh folder under BENCH_DIR, default
# /tmp). On exit every fake started through this file is stopped and `work` removed.
fake_bench_open() {
  build=${3:-build}
  driver="$build/bench/$1"
  fake="$build/tests/fake-service"
  [ -x "$driver" ] || cmake --build "$build" --target "$1" >/dev/null
  [ -x "$fake" ] || cmake --build "$build" --target fake-service >/dev/null
  work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-$2-bench.XXXXXX")
  pids=()
  trap fake_bench_close EXIT
}

# fake_bench_stop: stops every fake started so far (a benchmark that wants a fresh one per round).
fake_bench_stop() {
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  pids=()
}

fake_bench_close() {
  fake_bench_stop
  rm -rf "$work"
}

# fake_bench_start <script file> <output file> [what]: starts one more fake and leaves its base
# address in `addr`; when it did not start within 5 s the benchmark ends with "<what> did not
# start" (default: fake-service). Not for a command substitution: a fake started in that subshell
# would be missing from `pids` and outlive the benchmark.
fake_bench_start() {
  "$fake" --script "$1" >"$2" &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$2" ] && break; sleep 0.05; done
  addr=$(head -n 1 "$2")
  [ -n "$addr" ] || { echo "${3:-fake-service} did not start" >&2; exit 1; }
}

# fake_bench_drive <provider>: starts one provider's drive fake (dropbox, box or googleDrive) and
# leaves its base address in `addr` and an access token it issued in `token`.
fake_bench_drive() {
  local module listener token_path secret refresh
  case $1 in
    dropbox) module=dropbox-drive; listener=httplib; token_path=/oauth2/token; secret="" ;;
    box) module=box-drive; listener=raw; token_path=/oauth2/token; secret="&client_secret=test-client-secret" ;;
    googleDrive) module=gdrive-drive; listener=httplib; token_path=/token; secret="" ;;
    *) echo "no drive fake for $1" >&2; exit 1 ;;
  esac
  echo "{\"listener\":\"$listener\",\"modules\":[\"$module\"]}" >"$work/drive-$1.json"
  fake_bench_start "$work/drive-$1.json" "$work/drive-$1.out" "the $1 drive fake"
  refresh=$(curl -s -f -X POST "$addr/__oauth/refresh_token" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["refresh_token"])')
  token=$(curl -s -f -d "grant_type=refresh_token&refresh_token=$refresh&client_id=test-client-id$secret" "$addr$token_path" |
    /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])')
}
