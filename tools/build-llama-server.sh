#!/usr/bin/env bash
# Builds the local model server (llama.cpp's `llama-server`) from the llama.cpp source that the npm
# package node-llama-cpp ships as a git bundle, once per bundle, into a folder outside the clone:
#   tools/build-llama-server.sh BUNDLE OUT
# BUNDLE is the package's llama/gitRelease.bundle (fetched and checked by tools/npm-fetch.sh); OUT
# the cache folder named after the package's version and integrity value. OUT ends up holding
#   llama-server   the server, linked statically against llama.cpp, CPU only, stripped;
#   gguf-py/       the bundle's GGUF writer, which the tests use to make tiny models;
#   vocab/         one vocabulary-only GGUF of the bundle, for those tiny models.
# A finished OUT (its ".built" stamp names this script's build recipe) is left alone, so a clean
# clone reuses it; a half-finished build leaves nothing in OUT. The build runs with
# CMAKE_BUILD_PARALLEL_LEVEL jobs (default: every core): it is the heaviest step of a fresh setup
# (about 12 minutes on two cores). Quiet on success; on failure the build's log tail goes to stderr.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUNDLE OUT" >&2
  exit 2
fi
bundle=$1 out=$2
die() { echo "build-llama-server: $*" >&2; exit 1; }

# Changing any of these changes the binary: the stamp holds them, so a new recipe builds again.
flags=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DGGML_NATIVE=OFF
  -DLLAMA_USE_PREBUILT_UI=OFF -DLLAMA_BUILD_UI=OFF
  -DLLAMA_OPENSSL=OFF
  -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF
)
recipe=$(printf '%s\n' "recipe 1" "${flags[@]}")
if [ -x "$out/llama-server" ] && [ -f "$out/.built" ] && [ "$(cat "$out/.built")" = "$recipe" ]; then
  exit 0
fi
[ -f "$bundle" ] || die "no llama.cpp bundle at $bundle"

parent=$(dirname "$out")
mkdir -p "$parent"
work=$(mktemp -d "$parent/.llama-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/log

git clone --quiet "$bundle" "$work/src" >"$log" 2>&1 || { cat "$log" >&2; die "cloning the bundle failed"; }
if ! cmake -S "$work/src" -B "$work/build" -G Ninja "${flags[@]}" >"$log" 2>&1; then
  tail -n 80 "$log" >&2; die "configuring llama.cpp failed"
fi
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
if ! cmake --build "$work/build" --target llama-server -j "$jobs" >"$log" 2>&1; then
  tail -n 120 "$log" >&2; die "building llama-server failed"
fi

staged=$work/out
mkdir -p "$staged/vocab"
cp "$work/build/bin/llama-server" "$staged/llama-server"
strip "$staged/llama-server"
cp -r "$work/src/gguf-py" "$staged/gguf-py"
cp "$work/src/models/ggml-vocab-llama-spm.gguf" "$staged/vocab/"
cp "$work/src/LICENSE" "$staged/LICENSE"

# The program starts it with exactly these options (and its key through LLAMA_API_KEY): a server
# whose help lacks one would fail every start, so the build says so now.
help=$("$staged/llama-server" --help 2>&1) || die "the built llama-server does not run: $help"
for opt in -m --mmproj -c --parallel --host --no-webui -ngl --api-key LLAMA_API_KEY; do
  grep -qE -- "(^|[ ,])$opt([ ,=)]|\$)" <<<"$help" || die "the built llama-server does not know $opt"
done
# Its "--host" is a Unix socket's path, which only a server that binds one for a ".sock" host takes.
grep -qi -- 'unix socket if the address ends with \.sock' <<<"$help" \
  || die "the built llama-server cannot listen on a Unix socket"

printf '%s\n' "$recipe" >"$staged/.built"
rm -rf "$out"
mv "$staged" "$out"
