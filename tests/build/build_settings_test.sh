#!/usr/bin/env bash
# One build setting chosen at configure time reaches both builds: configuring with another plan
# name and model host changes the back end's values (the generated header it compiles) and the
# interface's module built by the real Vite configuration; the C++ build then refuses the
# interface in ui/ built with the defaults. A value that would break out of the support address's
# mailto: link stops the configure. Exits 77 (skipped) without the interface's npm packages.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
[ -d "$src/ui/node_modules/vite" ] || { echo "no ui/node_modules: run ./setup.sh"; exit 77; }
work=$(mktemp -d /tmp/vedeve-settings-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The ONNX Runtime files and the model server setup.sh fetched and built for the build under test: this test's cache folder is a
# fresh one, where the configure would not find them.
ort=()
if [ -f "${VEDEVE_BINARY_DIR:-}/CMakeCache.txt" ]; then
  while IFS= read -r line; do
    ort+=("-D${line%%:*}=${line#*=}")
  done < <(grep -E '^VEDEVE_(ONNXRUNTIME_|LLAMA_DIR)' "$VEDEVE_BINARY_DIR/CMakeCache.txt")
fi

plans='Plus · Max'
cmake -S "$src" -B "$work/build" -G Ninja -DVEDEVE_PAID_PLANS="$plans" -DVEDEVE_MODEL_HOST=models.example.invalid \
  "${ort[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure with other settings"; }

# The back end: what code that includes the generated header compiles in.
cat >"$work/print.cpp" <<'CPP'
#include <cstdio>
#include "build_settings.hpp"
int main() { std::printf("%s|%s|%s\n", VEDEVE_PAID_PLANS, VEDEVE_SUPPORT_EMAIL, "https://" VEDEVE_MODEL_HOST); }
CPP
g++ -std=c++20 -I "$work/build/generated" "$work/print.cpp" -o "$work/print"
got=$("$work/print")
[ "$got" = "$plans|support@vuskfolio.invalid|https://models.example.invalid" ] || fail "back end's values: $got"

# The interface: the settings module built with the project's Vite configuration, reading the
# build folder's choice the way setup.sh passes it.
cd "$src/ui"
VEDEVE_BUILD_SETTINGS="$work/build/build-settings.json" OUT="$work/page" node --input-type=module -e '
  import { build } from "vite";
  await build({ configFile: "vite.config.ts", logLevel: "silent", build: {
    outDir: process.env.OUT, emptyOutDir: true, minify: false,
    lib: { entry: "src/lib/buildSettings.ts", formats: ["es"], fileName: "buildSettings" } } });
' >"$work/vite.log" 2>&1 || { cat "$work/vite.log"; fail "interface build"; }
page=$(find "$work/page" -name "*.js" -exec cat {} +)
for want in "\"$plans\"" '"support@vuskfolio.invalid"' '"models.example.invalid"' '"updates.vuskfolio.com"'; do
  grep -qF "$want" <<<"$page" || fail "built module lacks $want: $page"
done

# The C++ build refuses to embed an interface built with other settings than its own, naming them.
if [ -f "$src/ui/dist-globals/build-settings.json" ] && ! grep -qF "$plans" "$src/ui/dist-globals/build-settings.json"; then
  if cmake --build "$work/build" --target generated/ui-settings.checked >"$work/check.log" 2>&1; then
    fail "embedding accepted an interface built with other settings"
  fi
  grep -q "VEDEVE_PAID_PLANS is \"$plans\" here but" "$work/check.log" || { cat "$work/check.log"; fail "no message naming the setting"; }
fi

# The support address goes unencoded into a mailto: link: anything but a plain address is refused.
if cmake -S "$src" -B "$work/bad" -G Ninja '-DVEDEVE_SUPPORT_EMAIL=help@example.invalid?bcc=x@example.invalid' \
  >"$work/bad.log" 2>&1; then
  fail "configure accepted a support address with a query"
fi
grep -q 'VEDEVE_SUPPORT_EMAIL must be a plain e-mail address' "$work/bad.log" || { cat "$work/bad.log"; fail "no message naming the setting"; }
echo "ok"
