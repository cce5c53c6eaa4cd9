#!/usr/bin/env bash
# Makes, from a build, what a publisher puts on the update host for the updater to take:
#   vusk-vedeve-{version}-{platform}.tar.gz           one version folder: bin/vusk-vedeve,
#                                                     lib/vusk-vedeve/, share/vusk-vedeve/
#                                                     (regular files and folders only)
#   vusk-vedeve-{version}-{platform}.tar.gz.minisig   its minisign signature; the trusted comment
#                                                     names the file and the version
#   latest.json                                       the feed entry offering this version
#
# Usage: tools/make-update.sh [--build DIR] [--out DIR] [--url BASE] [--notes FILE] KEY
#   KEY       the publisher's minisign secret key file (minisign asks for its password)
#   --build   the build folder (default: build)
#   --out     where the three files go (default: {build}/update)
#   --url     the https address the package will be published under (default:
#             https://{VEDEVE_UPDATE_HOST of the build}/vedeve)
#   --notes   a text file with the release notes (default: none)
# The version is the build's own (share/vusk-vedeve/version, from the CMake project version).
set -euo pipefail

build=build
out=
base=
notes=
key=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --url) base=${2:?}; shift 2 ;;
    --notes) notes=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    -*) echo "make-update: unknown option $1" >&2; exit 2 ;;
    *) [ -z "$key" ] || { echo "make-update: one KEY only" >&2; exit 2; }; key=$1; shift ;;
  esac
done
[ -n "$key" ] || { echo "usage: tools/make-update.sh [--build DIR] [--out DIR] [--url BASE] [--notes FILE] KEY" >&2; exit 2; }
[ -f "$key" ] || { echo "make-update: no key file $key" >&2; exit 1; }
command -v minisign >/dev/null || { echo "make-update: minisign is not installed (apt-get install minisign)" >&2; exit 1; }

build=$(cd "$build" && pwd)
version_file=$build/share/vusk-vedeve/version
[ -f "$version_file" ] || { echo "make-update: $build is not a build folder (no share/vusk-vedeve/version)" >&2; exit 1; }
version=$(head -n1 "$version_file")
# The version names a folder on every machine that installs it: a semantic version only.
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] ||
  { echo "make-update: the build's version \"$version\" is not a semantic version" >&2; exit 1; }
[ -x "$build/bin/vusk-vedeve" ] || { echo "make-update: $build has no bin/vusk-vedeve" >&2; exit 1; }

case "$(uname -m)" in
  x86_64) arch=x86_64 ;;
  aarch64|arm64) arch=aarch64 ;;
  i?86) arch=i686 ;;
  armv7*) arch=armv7 ;;
  riscv64) arch=riscv64 ;;
  *) echo "make-update: unknown architecture $(uname -m)" >&2; exit 1 ;;
esac
platform=linux-$arch

if [ -z "$base" ]; then
  host=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["VEDEVE_UPDATE_HOST"])' \
    "$build/build-settings.json")
  base=https://$host/vedeve
fi
base=${base%/}
[[ "$base" == https://* ]] || { echo "make-update: the package address must be https, not $base" >&2; exit 1; }
out=${out:-$build/update}
mkdir -p "$out"
out=$(cd "$out" && pwd)

name=vusk-vedeve-$version-$platform.tar.gz
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# The version folder: the shipped program alone (never the test host), with its libraries and
# data; links are followed, so only regular files and folders remain.
mkdir -p "$stage/bin" "$stage/lib" "$stage/share"
cp -L "$build/bin/vusk-vedeve" "$stage/bin/"
[ -d "$build/lib/vusk-vedeve" ] && cp -rL "$build/lib/vusk-vedeve" "$stage/lib/"
cp -rL "$build/share/vusk-vedeve" "$stage/share/"
if [ -n "$(find "$stage" ! -type f ! -type d)" ]; then
  echo "make-update: the build holds entries that are neither files nor folders:" >&2
  find "$stage" ! -type f ! -type d >&2
  exit 1
fi
chmod -R u=rwX,go=rX "$stage"

# Reproducible: sorted names, one owner, the version file's time.
mtime=$(stat -c %Y "$version_file")
tar --create --format=pax --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$mtime" \
  --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
  -C "$stage" bin lib share | gzip -n -9 >"$out/$name"

rm -f "$out/$name.minisig"
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" \
  -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$version")"

/usr/bin/python3 - "$out" "$name" "$version" "$platform" "$base" "$notes" <<'PY'
import base64, datetime, json, os, sys
out, name, version, platform, base, notes = sys.argv[1:]
package = os.path.join(out, name)
with open(package + ".minisig", "rb") as f:
    signature = base64.b64encode(f.read()).decode()
feed = {
    "version": version,
    "notes": open(notes, encoding="utf-8").read().strip() if notes else None,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {platform: {"url": base + "/" + name, "signature": signature, "size": os.path.getsize(package)}},
}
with open(os.path.join(out, "latest.json"), "w", encoding="utf-8") as f:
    json.dump(feed, f, separators=(",", ":"), ensure_ascii=False)
    f.write("\n")
PY

echo "$out/$name"
echo "$out/$name.minisig"
echo "$out/latest.json"
