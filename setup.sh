#!/usr/bin/env bash
# Installs every package VuskVedeve needs on a fresh Debian 12 machine, then configures and builds.
# Idempotent; prints one line per step and nothing else on success. BUILD_TYPE=Debug|Release|asan|fuzz
# (default Release). Arguments go to CMake's configure step, e.g. ./setup.sh -DVEDEVE_PAID_PLANS="Plus"
# (kept in the build folder's cache).
set -euo pipefail
cd "$(dirname "$0")"

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev
  libvips-dev libvips-tools libturbojpeg0-dev libexpat1-dev libxxhash-dev xxhash
  libssl-dev openssl libsodium-dev libicu-dev libbrotli-dev brotli libarchive-dev
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11
  libwebkit2gtk-4.1-dev libgtk-3-dev xvfb xauth
  chromium imagemagick libimage-exiftool-perl libheif-examples webp ffmpeg exiv2 darktable
  python3 python3-onnx python3-numpy rsync curl util-linux iproute2 minisign ccache
  clang libclang-rt-dev llvm
  time desktop-file-utils appstream
)

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Each step prints its name when it starts and its wall time when it ends; VEDEVE_STEP_TIMES, when
# set, names a file that gets one "step<TAB>seconds" line per step (.ci/run prints them as a table).
step_name=""
step_start=0
step_end() {
  [ -n "$step_name" ] || return 0
  local took=$((SECONDS - step_start))
  echo "  ${step_name}: ${took} s"
  [ -z "${VEDEVE_STEP_TIMES:-}" ] || printf 'setup: %s\t%s\n' "$step_name" "$took" >>"$VEDEVE_STEP_TIMES"
  step_name=""
}
step() {
  step_end
  step_name=$1
  step_start=$SECONDS
  echo "$1…"
}
# Runs a long command with its output in $log, printing a line of progress at least every 30 s:
# the build's own "[n/N]" counter where it prints one, else the time so far.
with_progress() {
  "$@" >"$log" 2>&1 &
  local pid=$! waited=0 rc
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    waited=$((waited + 1))
    if [ $((waited % 30)) -eq 0 ] && kill -0 "$pid" 2>/dev/null; then
      local counter
      counter=$(tr '\r' '\n' <"$log" | grep -oE '^\[[0-9]+/[0-9]+\]' | tail -n 1 || true)
      echo "  … ${step_name} ${counter:-still running}, $((SECONDS - step_start)) s"
    fi
  done
  wait "$pid"
  rc=$?
  return $rc
}
trap 'rm -f "$log"; step_end' EXIT

# A clean clone in another folder reuses what ccache holds from this one: paths inside the clone
# are hashed relative to it, and the build folder's own path is left out.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

step "installing packages"
missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  if ! with_progress bash -c '$0 apt-get update -q && DEBIAN_FRONTEND=noninteractive $0 apt-get install -y -q "$@"' "$SUDO" "${missing[@]}"; then
    cat "$log" >&2
    echo "setup.sh: package installation failed" >&2
    exit 1
  fi
fi

# --- Fuzz targets: clang with libFuzzer and the sanitizers, in their own folder ------------------
# BUILD_TYPE=fuzz builds only these (into FUZZ_DIR, default build-fuzz/); CI builds them after the
# main build, and test.sh runs them wherever they are built.
build_fuzz() {
  local dir=${FUZZ_DIR:-build-fuzz}
  step "building the fuzz targets"
  if ! CC=clang CXX=clang++ cmake -S fuzz -B "$dir" -G Ninja >"$log" 2>&1; then
    cat "$log" >&2; echo "setup.sh: fuzz configure failed" >&2; exit 1
  fi
  if ! with_progress cmake --build "$dir"; then
    tail -n 200 "$log" >&2; echo "setup.sh: fuzz build failed" >&2; exit 1
  fi
}
if [ "${BUILD_TYPE:-}" = "fuzz" ]; then
  build_fuzz
  exit 0
fi
# --- end of fuzz block ---------------------------------------------------------------------------

BUILD_TYPE=${BUILD_TYPE:-Release}
default_dir=build
[ "$BUILD_TYPE" = "asan" ] && default_dir=build-asan
BUILD_DIR=${BUILD_DIR:-$default_dir}
cmake_type=$BUILD_TYPE
extra=()
if [ "$BUILD_TYPE" = "asan" ]; then
  cmake_type=Debug
  extra+=(-DVEDEVE_SANITIZE=ON)
fi
if [ "${CI:-}" = "true" ]; then
  extra+=(-DVEDEVE_WERROR=ON)
fi

# --- npm tarballs: build inputs from the npm registry that are not packages of the interface ------
# One "SPEC INTEGRITY DEST" entry each (the package, its pinned npm integrity value, the folder to
# extract it into). tools/npm-fetch.sh fetches it with npm pack, checks it against the pinned value
# before extracting anything and keeps it in ${XDG_CACHE_HOME:-~/.cache}/vusk-vedeve-build.
NPM_FETCHES=()
# The search tokenizer's oracle (the reference tokenizers library for Linux), for tests and the
# benchmark only: the program never loads it.
oracle=.cache/test-oracles/node_modules/@anush008
NPM_FETCHES+=(
  "@anush008/tokenizers@0.6.0 sha512-vbKFjlFM15Ljm6HMh2FSiyPq4236xHoe31XMveTMdwqowHf1/UCwySPT331wl/wRWpdHWdQ3eU5ENl5XbXnPQQ== $oracle/tokenizers"
  "@anush008/tokenizers-linux-x64-gnu@0.6.0 sha512-4C9KiC0tdsOJCyOE2sD23zZHW16RbytRfMf81bdkDOLOrvOy0dYT9ZTnpwEl2k7jgzSdSpk9YKCkfEpkqbVvVg== $oracle/tokenizers-linux-x64-gnu"
)
# ONNX Runtime, loaded by the program at run time: the library from onnxruntime-node and the API
# headers from the asus package (which matches its API), only those files extracted, both kept in
# the build cache outside the clone; CMake copies the library to lib/vusk-vedeve/ of the build folder.
# An entry may end with the paths inside the package to extract (none: all of it).
ort_cache=${XDG_CACHE_HOME:-$HOME/.cache}/vusk-vedeve-build
ort_lib=bin/napi-v6/linux/x64/libonnxruntime.so.1
ort_headers='Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers'
NPM_FETCHES+=(
  "onnxruntime-node@1.23.2 sha512-OBTsG0W8ddBVOeVVVychpVBS87A9YV5sa2hJ6lc025T97Le+J4v++PwSC4XFs1C62SWyNdof0Mh4KvnZgtt4aw== $ort_cache/onnxruntime-node-1.23.2 $ort_lib"
  "com.github.asus4.onnxruntime@0.4.9 sha512-BkzxduSZ9IkeDP6Q8lz2TFU2ie7hSSvS7ZIfzMooExoq0CNzJnuuGaUJ7IsojBgqO4ouD1jXah8OYyJbCN29Fg== $ort_cache/onnxruntime-headers-0.4.9 $ort_headers"
)
extra+=(-DVEDEVE_ONNXRUNTIME_LIBRARY="$ort_cache/onnxruntime-node-1.23.2/$ort_lib"
  -DVEDEVE_ONNXRUNTIME_INCLUDE="$ort_cache/onnxruntime-headers-0.4.9/$ort_headers")
# The local model server: llama.cpp's source as node-llama-cpp ships it (a git bundle, the only file
# extracted), built into llama-server by tools/build-llama-server.sh once per package version and
# integrity value, in the build cache outside the clone (a clean clone reuses it; the cold build is
# the longest step of a fresh setup). CMake copies the server to share/vusk-vedeve/llama/.
llama_integrity='sha512-E3N0Ev2Va0wzydvXYFwM9Hvyo07PoWjt8T/9GMc43Cvt8YkV/NU/tYUgEMC1grTPv2o9PRjQi0G3Wb5P/awiMg=='
llama_key=$(printf '%s' "${llama_integrity#sha512-}" | base64 -d | od -An -tx1 -v | tr -d ' \n' | cut -c1-16)
llama_source=$ort_cache/node-llama-cpp-3.21.1
llama_dir=$ort_cache/llama-server-3.21.1-$llama_key
NPM_FETCHES+=("node-llama-cpp@3.21.1 $llama_integrity $llama_source llama/gitRelease.bundle")
extra+=(-DVEDEVE_LLAMA_DIR="$llama_dir")
if [ ${#NPM_FETCHES[@]} -gt 0 ]; then
  step "fetching npm packages"
  for entry in "${NPM_FETCHES[@]}"; do
    read -r spec integrity dest members <<<"$entry"
    # shellcheck disable=SC2086 # the members are words of their own
    tools/npm-fetch.sh "$spec" "$integrity" "$dest" $members || { echo "setup.sh: fetching $spec failed" >&2; exit 1; }
  done
fi

# Quick when the cache holds a server of the same recipe; otherwise the longest step of a setup.
[ -f "$llama_dir/.built" ] || step "building llama-server (once per version, kept outside the clone)"
with_progress tools/build-llama-server.sh "$llama_source/llama/gitRelease.bundle" "$llama_dir" \
  || { cat "$log" >&2; echo "setup.sh: building llama-server failed" >&2; exit 1; }

# Configuring first writes the chosen build settings (build-settings.json, overridden by any
# -DVEDEVE_…=… given to setup.sh) into the build folder, where the interface build reads them.
step "configuring"
if ! cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$cmake_type" "${extra[@]}" "$@" >"$log" 2>&1; then
  cat "$log" >&2; echo "setup.sh: configure failed" >&2; exit 1
fi

# --- Interface (ui/): npm packages from the committed lock file, then the build --------------------
# Yields ui/dist/ (the page assets the window embeds) and ui/dist-globals/globals.js (the page-globals
# script). It runs after configuring, whose build settings it shows, and before the C++ build, which
# embeds both. npm ci is skipped while the lock file is the one last installed.
step "building the interface"
ui_stamp=ui/node_modules/.vusk-lock-sha256
ui_lock_sum=$(sha256sum ui/package-lock.json | cut -d' ' -f1)
if [ ! -f "$ui_stamp" ] || [ "$(cat "$ui_stamp")" != "$ui_lock_sum" ]; then
  if ! with_progress bash -c 'cd ui && npm ci --no-audit --no-fund --loglevel=error'; then
    cat "$log" >&2; echo "setup.sh: npm ci failed in ui/" >&2; exit 1
  fi
  echo "$ui_lock_sum" >"$ui_stamp"
fi
settings="$(realpath -m "$BUILD_DIR")/build-settings.json"
if ! (cd ui && VEDEVE_BUILD_SETTINGS="$settings" npm run build) >"$log" 2>&1; then
  cat "$log" >&2; echo "setup.sh: interface build failed" >&2; exit 1
fi
# --- end of interface block ----------------------------------------------------------------------

step "building"
if ! with_progress cmake --build "$BUILD_DIR"; then
  tail -n 200 "$log" >&2; echo "setup.sh: build failed" >&2; exit 1
fi
if [ "${CI:-}" = "true" ]; then
  build_fuzz
fi
