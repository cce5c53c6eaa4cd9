#!/usr/bin/env bash
# Fetches one npm package as its published tarball and extracts it, for build inputs that come from
# the npm registry but are not JavaScript dependencies of the interface (native libraries, sources):
#   tools/npm-fetch.sh SPEC INTEGRITY DEST [MEMBER…]
# SPEC is what `npm pack` takes (name@version); INTEGRITY the package's pinned npm integrity value
# ("sha512-…", as in a lock file). The tarball comes from `npm pack --ignore-scripts`, never
# `npm install`, so no install script of the package runs. It is checked against INTEGRITY before
# anything is extracted: on a mismatch the step stops with a message naming the package and leaves
# nothing behind. A verified tarball is kept in ${XDG_CACHE_HOME:-~/.cache}/vusk-vedeve-build/npm
# (outside the clone) and reused; DEST then holds the package's files (its top folder, "package/",
# stripped) and is left alone while it already holds this very tarball. MEMBERs, when given, are the
# only paths (files or folders, relative to the package's top folder) extracted: large native
# packages ship every platform, and a build needs one file of them. Quiet on success.
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 SPEC INTEGRITY DEST [MEMBER…]" >&2
  exit 2
fi
spec=$1 pinned=$2 dest=$3
shift 3
members=()
for m in "$@"; do members+=("package/$m"); done
die() { echo "npm-fetch: $*" >&2; exit 1; }

[[ $pinned =~ ^sha512-[A-Za-z0-9+/]{86}==$ ]] || die "$spec: the pinned integrity value must be \"sha512-\" and 88 Base64 characters, not \"$pinned\""

stamp="$dest/.npm-integrity"
want=$(printf '%s\n' "$pinned" "${members[@]}")
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi

cache=${XDG_CACHE_HOME:-$HOME/.cache}/vusk-vedeve-build/npm
mkdir -p "$cache"
# The cache keeps tarballs by their content: a name made of the digest itself.
key=$(printf '%s' "${pinned#sha512-}" | base64 -d | od -An -tx1 -v | tr -d ' \n' | cut -c1-32)
tarball="$cache/$key.tgz"
integrity_of() { printf 'sha512-%s' "$(openssl dgst -sha512 -binary "$1" | base64 -w0)"; }

work=$(mktemp -d "$cache/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ ! -f "$tarball" ] || [ "$(integrity_of "$tarball")" != "$pinned" ]; then
  rm -f "$tarball"
  if ! (cd "$work" && npm pack --ignore-scripts --json --loglevel=error --pack-destination "$work" "$spec") \
      >"$work/pack.json" 2>"$work/pack.log"; then
    cat "$work/pack.log" >&2
    die "$spec: npm pack failed"
  fi
  read -r name file < <(node -e '
    const [p] = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    console.log(`${p.name}@${p.version}`, p.filename);' "$work/pack.json") || die "$spec: npm pack gave no tarball"
  got=$(integrity_of "$work/$(basename "$file")")
  if [ "$got" != "$pinned" ]; then
    die "$name (from $spec) does not match its pinned integrity value; nothing was extracted.
  pinned: $pinned
  got:    $got"
  fi
  mv "$work/$(basename "$file")" "$tarball"
fi

# Extracted beside DEST and moved into place, so DEST is never half a package.
parent=$(dirname "$dest")
mkdir -p "$parent"
staging=$(mktemp -d "$parent/.npm-fetch.XXXXXX")
trap 'rm -rf "$work" "$staging"' EXIT
tar -xzf "$tarball" -C "$staging" --no-same-owner --no-same-permissions "${members[@]}" \
  || die "$spec: extracting ${members[*]:-the tarball} failed"
tops=("$staging"/*)
[ ${#tops[@]} -eq 1 ] && [ -d "${tops[0]}" ] || die "$spec: the tarball does not hold one top folder"
printf '%s\n' "$want" >"${tops[0]}/.npm-integrity"
rm -rf "$dest"
mv "${tops[0]}" "$dest"
