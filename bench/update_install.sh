#!/usr/bin/env bash
# Update install benchmark: a 200 MiB package (a version folder of incompressible files, tar.gz,
# signed with minisign) installed the way "install_update" does it (verify again, unpack with
# libarchive into a fresh version folder, fsync every file and folder, switch "current"), against
# `minisign -V` plus `tar -xzf` plus `sync` of the same package in the same run. Prints both times
# and their ratio (above 1 means the install is slower than the standard tools).
# Usage: bench/update_install.sh [build dir]   (BENCH_DIR: where to write, default /tmp; BENCH_MIB: size)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver="$build/bench/update_install_bench"
[ -x "$driver" ] || cmake --build "$build" --target update_install_bench >/dev/null
mib=${BENCH_MIB:-200}

work=$(mktemp -d "${BENCH_DIR:-/tmp}/vedeve-install-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A version folder: the program, four libraries sharing the size, a few small resources.
v="$work/v"
mkdir -p "$v/bin" "$v/lib/vusk-vedeve" "$v/share/vusk-vedeve"
printf '#!/bin/sh\n' >"$v/bin/vusk-vedeve"
chmod 755 "$v/bin/vusk-vedeve"
for i in 1 2 3 4; do head -c $((mib * 1024 * 1024 / 4)) /dev/urandom >"$v/lib/vusk-vedeve/lib$i.so"; done
for i in $(seq 1 50); do printf 'resource %s\n' "$i" >"$v/share/vusk-vedeve/r$i.txt"; done
printf '0.2.8\n' >"$v/share/vusk-vedeve/version"
package="$work/package.tar.gz"
tar -C "$v" -czf "$package" .
rm -rf "$v"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$package" -x "$work/package.minisig" -t "$(printf 'timestamp:0\tversion:0.2.8')" >/dev/null
sync

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f\n", a - b }'; }

ours_s=$("$driver" "$package" "$work/package.minisig" "$work/key.pub" "$work/root")

t=$(now)
minisign -V -q -p "$work/key.pub" -m "$package" -x "$work/package.minisig"
mkdir -p "$work/tools"
tar -C "$work/tools" -xzf "$package"
sync
tools_s=$(elapsed "$t")

echo "install (verify + unpack + sync + switch): $ours_s s"
echo "minisign -V + tar -xzf + sync            : $tools_s s"
echo "ratio install/tools time: $(awk -v a="$ours_s" -v b="$tools_s" 'BEGIN { printf "%.2f", a / b }')"
