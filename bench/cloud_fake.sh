# Sourced by the cloud benchmarks: starts one provider's drive fake in a process of its own and
# takes an access token from it. Needs $fake (the fake-service tool) and $work (a scratch folder).
#   start_drive_fake PROVIDER   sets $base and $token; stop_fake ends the process.
fake_pid=""
stop_fake() {
  if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  fake_pid=""
}

start_drive_fake() {
  local module listener token_path secret refresh
  case $1 in
    dropbox) module=dropbox-drive; listener=httplib; token_path=/oauth2/token; secret="" ;;
    box) module=box-drive; listener=raw; token_path=/oauth2/token; secret="&client_secret=test-client-secret" ;;
    googleDrive) module=gdrive-drive; listener=httplib; token_path=/token; secret="" ;;
  esac
  echo "{\"listener\":\"$listener\",\"modules\":[\"$module\"]}" >"$work/script.json"
  : >"$work/fake.out"
  "$fake" --script "$work/script.json" >"$work/fake.out" &
  fake_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/fake.out" ] && break; sleep 0.05; done
  base=$(head -n 1 "$work/fake.out")
  [ -n "$base" ] || { echo "fake-service did not start" >&2; exit 1; }
  refresh=$(curl -s -f -X POST "$base/__oauth/refresh_token" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["refresh_token"])')
  token=$(curl -s -f -d "grant_type=refresh_token&refresh_token=$refresh&client_id=test-client-id$secret" "$base$token_path" |
    /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])')
}
