#!/usr/bin/env bash
# tools/npm-fetch.sh against a tarball packed from a small local folder (no network): a wrong
# pinned integrity value stops it naming the package with nothing extracted or cached; the right
# one extracts the package and keeps the tarball in the build cache, from which a later fetch is
# served even when the source is gone; named members alone are extracted. Exits 77 (skipped) without npm.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
command -v npm >/dev/null || { echo "no npm"; exit 77; }
work=$(mktemp -d /tmp/vedeve-npm-fetch-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" npm_config_cache="$work/npm-cache"
mkdir -p "$HOME"
fetch="$src/tools/npm-fetch.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

pkg="$work/probe"
mkdir -p "$pkg/lib"
cat >"$pkg/package.json" <<'JSON'
{ "name": "vedeve-fetch-probe", "version": "1.2.3", "files": ["lib"],
  "scripts": { "prepack": "touch ../prepack-ran" } }
JSON
printf 'native library stand-in\n' >"$pkg/lib/libprobe.so.1"
(cd "$work" && npm pack --ignore-scripts --loglevel=error "$pkg" >/dev/null)
right="sha512-$(openssl dgst -sha512 -binary "$work/vedeve-fetch-probe-1.2.3.tgz" | base64 -w0)"
wrong="sha512-$(printf 'another tarball' | openssl dgst -sha512 -binary | base64 -w0)"
cached() { find "$XDG_CACHE_HOME/vusk-vedeve-build/npm" -name '*.tgz' 2>/dev/null | wc -l; }

# A wrong pinned value: stopped, the package named, nothing extracted, nothing cached.
if "$fetch" "$pkg" "$wrong" "$work/out/probe" 2>"$work/wrong.err"; then fail "a wrong pinned value passed"; fi
grep -q 'vedeve-fetch-probe@1.2.3 .*does not match its pinned integrity value' "$work/wrong.err" || { cat "$work/wrong.err"; fail "message"; }
[ ! -e "$work/out/probe" ] || fail "extracted despite the mismatch"
[ -z "$(ls -A "$work/out" 2>/dev/null)" ] || fail "left files beside the destination: $(ls -A "$work/out")"
[ "$(cached)" -eq 0 ] || fail "cached a tarball that did not match"

# A pinned value that is not a sha512 integrity value is refused before fetching.
if "$fetch" "$pkg" "sha1-$(printf x | sha1sum | cut -c1-40)" "$work/out/probe" 2>"$work/bad.err"; then fail "a sha1 pin passed"; fi
grep -q 'must be "sha512-"' "$work/bad.err" || { cat "$work/bad.err"; fail "bad pin message"; }

# The right value: extracted without the top folder, no package script run, the tarball cached.
"$fetch" "$pkg" "$right" "$work/out/probe" || fail "the right pinned value failed"
[ "$(cat "$work/out/probe/lib/libprobe.so.1")" = "native library stand-in" ] || fail "package not extracted"
[ -f "$work/out/probe/package.json" ] || fail "no package.json"
[ ! -e "$work/prepack-ran" ] || fail "a package script ran"
[ "$(cached)" -eq 1 ] || fail "the tarball was not cached"

# Served from the cache once the source is gone, into a fresh destination and over an old one.
rm -rf "$pkg"
echo stale >"$work/out/probe/stale"
rm "$work/out/probe/.npm-integrity"
"$fetch" "$pkg" "$right" "$work/out/probe" || fail "not served from the cache"
[ ! -e "$work/out/probe/stale" ] || fail "an old destination's files stayed"
[ -f "$work/out/probe/lib/libprobe.so.1" ] || fail "cached package not extracted"

# Named members only: the rest of the package stays in the tarball; asking for other members later
# extracts again; a member the package lacks stops the fetch naming it.
"$fetch" "$pkg" "$right" "$work/out/only" lib/libprobe.so.1 || fail "fetching one member failed"
[ -f "$work/out/only/lib/libprobe.so.1" ] || fail "the member was not extracted"
[ ! -e "$work/out/only/package.json" ] || fail "more than the member was extracted"
"$fetch" "$pkg" "$right" "$work/out/only" package.json || fail "fetching another member failed"
[ -f "$work/out/only/package.json" ] && [ ! -e "$work/out/only/lib" ] || fail "the second fetch did not replace the first member"
if "$fetch" "$pkg" "$right" "$work/out/none" lib/absent.so 2>"$work/member.err"; then fail "a missing member passed"; fi
grep -q 'probe: extracting package/lib/absent.so failed' "$work/member.err" || { cat "$work/member.err"; fail "missing member message"; }
[ ! -e "$work/out/none" ] || fail "a failed extraction left the destination"
echo ok
