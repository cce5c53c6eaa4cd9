#!/usr/bin/env bash
# One version: the project version in CMakeLists.txt is the one the build's version file names,
# the one the program's user agent and the interface's package carry. Exits 77 (skipped) when the
# program is not built.
set -euo pipefail
bin=${VEDEVE_BINARY_DIR:?}
src=$(cd "$(dirname "$0")/../.." && pwd)
[ -e "$bin/vusk-vedeve" ] || { echo "no $bin/vusk-vedeve"; exit 77; }
version=$(sed -n 's/^project(VuskVedeve VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || { echo "FAIL: no project version in CMakeLists.txt" >&2; exit 1; }
[ "$(cat "$bin/share/vusk-vedeve/version")" = "$version" ] ||
  { echo "FAIL: share/vusk-vedeve/version is not $version" >&2; exit 1; }
grep -qa "VuskVedeve/$version" "$bin/vusk-vedeve" || { echo "FAIL: the user agent is not VuskVedeve/$version" >&2; exit 1; }
ui=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$src/ui/package.json")
[ "$ui" = "$version" ] || { echo "FAIL: ui/package.json has version $ui, not $version" >&2; exit 1; }
echo "ok"
