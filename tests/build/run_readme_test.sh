#!/usr/bin/env bash
# The README's way to run the program without a desktop, followed as written in a fresh HOME: the
# window opens on the gallery sign-in. The command line is read from the README (the block after its
# "run-without-a-desktop" marker) and run unchanged from a folder whose build/vusk-vedeve is a
# stand-in: it starts the real program, waits for its window, photographs the virtual screen and
# looks for the sign-in page's "Sign in" button (its colour over a button's area) before ending it.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
bin=${VEDEVE_BINARY_DIR:?}
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$bin/vusk-vedeve" ] || { echo "no $bin/vusk-vedeve"; exit 77; }
for tool in dbus-run-session gnome-keyring-daemon xvfb-run xwininfo import convert; do
  command -v "$tool" >/dev/null || fail "$tool is missing: setup.sh installs it"
done

line=$(awk '/<!-- run-without-a-desktop -->/ { found = 1; next } found && /^dbus-run-session / { print; exit }' "$src/README.md")
[ -n "$line" ] || fail "the README has no run line after its marker"

work=$(mktemp -d /tmp/vedeve-run-readme.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build" "$work/home"
cat >"$work/build/vusk-vedeve" <<STANDIN
#!/usr/bin/env bash
"$bin/vusk-vedeve" 2>"$work/program.err" &
pid=\$!
end=\$((SECONDS + 180))
until xwininfo -root -tree 2>/dev/null | grep -q '"VuskVedeve"'; do
  kill -0 "\$pid" 2>/dev/null || { echo "the program ended before its window opened" >"$work/verdict"; exit 0; }
  [ \$SECONDS -lt \$end ] || { echo "no window after 180 s" >"$work/verdict"; kill "\$pid"; exit 0; }
  sleep 0.5
done
while :; do
  import -window root "$work/screen.png" 2>/dev/null || true
  pixels=\$(convert "$work/screen.png" -fuzz 4% -fill white -opaque '#4338CA' -fill black +opaque white -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0)
  if [ "\${pixels:-0}" -gt 8000 ]; then echo ok >"$work/verdict"; break; fi
  [ \$SECONDS -lt \$end ] || { echo "the window shows no sign-in button after 180 s (\$pixels pixels of its colour)" >"$work/verdict"; break; }
  sleep 1
done
kill "\$pid"
wait "\$pid" 2>/dev/null || true
STANDIN
chmod +x "$work/build/vusk-vedeve"

(cd "$work" && env -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u DISPLAY -u WAYLAND_DISPLAY \
  HOME="$work/home" timeout 300 sh -c "$line") >"$work/run.log" 2>&1 || true
verdict=$(cat "$work/verdict" 2>/dev/null || echo "the run line never started the program")
if [ "$verdict" != ok ]; then
  cat "$work/run.log" "$work/program.err" 2>/dev/null | grep -v 'fd limit' | tail -n 30 >&2
  fail "$verdict"
fi
# The program kept its data in the fresh home, as "Where data lives" says.
[ -f "$work/home/.local/share/com.vuskfolio.vedeve/vedeve.db" ] || fail "no job store in the fresh home"
echo "the README's run line opened the window on the sign-in page"
