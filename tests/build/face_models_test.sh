#!/usr/bin/env bash
# Configuring with a folder of face models that are not the expected files stops with a message
# naming the file: one of another size, then one that is missing.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
# The ONNX Runtime files and the model server setup.sh fetched and built, as the build folder names them (the tests run with a
# fresh cache folder, where configuring would not find them).
cache="${VEDEVE_BINARY_DIR:?}/CMakeCache.txt"
runtime=()
for name in VEDEVE_ONNXRUNTIME_LIBRARY VEDEVE_ONNXRUNTIME_INCLUDE VEDEVE_LLAMA_DIR; do
  value=$(sed -n "s/^$name:[A-Z]*=//p" "$cache")
  [ -n "$value" ] || { echo "no $name in $cache"; exit 77; }
  runtime+=("-D$name=$value")
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
models="$work/models"
mkdir -p "$models"
truncate -s 232589 "$models/face_detection_yunet_2023mar.onnx"
truncate -s 4921000 "$models/face_landmarks_detector.onnx"
truncate -s 1883630 "$models/face_blendshapes.onnx"

# Runs the configure step into a fresh folder; it must fail with `want` in its output.
expect_stop() {
  local want=$1 out
  rm -rf "$work/build"
  if out=$(cmake -S "$src" -B "$work/build" -G Ninja "${runtime[@]}" -DVEDEVE_FACE_MODEL_DIR="$models" 2>&1); then
    echo "FAIL: configuring succeeded; wanted: $want" >&2
    exit 1
  fi
  # CMake wraps long messages: compare with line breaks and indentation made single spaces.
  if ! tr '\n' ' ' <<<"$out" | tr -s ' ' | grep -qF "$want"; then
    echo "FAIL: wanted \"$want\" in:" >&2
    echo "$out" | tail -20 >&2
    exit 1
  fi
}

expect_stop "The face model $models/face_landmarks_detector.onnx has 4921000 bytes, not 4921001"
truncate -s 4921001 "$models/face_landmarks_detector.onnx"
rm "$models/face_blendshapes.onnx"
expect_stop "The face model $models/face_blendshapes.onnx is missing from VEDEVE_FACE_MODEL_DIR"
echo "ok"
