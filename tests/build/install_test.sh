#!/usr/bin/env bash
# ./install.sh for a user with a temporary HOME: the version folder, "current" and the command
# link in the updater's layout, a desktop entry and metainfo that desktop-file-validate and
# appstreamcli accept, the icons of every size; a second version installed beside the first,
# which stays until the new one has started once; the installed program's window under Xvfb with
# the application's class and an icon; and --uninstall, which removes exactly what was installed
# and keeps the user's data. Exits 77 (skipped) without the build or the desktop tools.
set -euo pipefail
bin=${VEDEVE_BINARY_DIR:?}
src=$(cd "$(dirname "$0")/../.." && pwd)
[ -x "$bin/bin/vusk-vedeve" ] || { echo "no $bin/bin/vusk-vedeve"; exit 77; }
for tool in desktop-file-validate appstreamcli vipsheader; do
  command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }
done

fail() { echo "FAIL: $*" >&2; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config
app_id=com.vuskfolio.vedeve
root=$home/.local/opt/vusk-vedeve
data=$XDG_DATA_HOME/$app_id
mkdir -p "$data"
echo "the user's records" >"$data/kept.txt"
version=$(cat "$bin/share/vusk-vedeve/version")

"$src/install.sh" --build "$bin" >/dev/null
[ "$(readlink "$root/current")" = "versions/$version" ] || fail "current is not versions/$version"
v=$root/versions/$version
[ -x "$v/bin/vusk-vedeve" ] && [ -f "$v/bin/vusk-vedeve" ] && [ ! -L "$v/bin/vusk-vedeve" ] || fail "no program in $v/bin"
[ "$(ls "$v/bin")" = vusk-vedeve ] || fail "bin/ holds more than the program: $(ls "$v/bin")"
[ "$(cat "$v/share/vusk-vedeve/version")" = "$version" ] || fail "the version file"
[ -z "$(find "$v" ! -type f ! -type d)" ] || fail "the version folder holds links or special files"
[ "$(readlink "$home/.local/bin/vusk-vedeve")" = "$root/current/bin/vusk-vedeve" ] || fail "the command link"

desktop=$XDG_DATA_HOME/applications/$app_id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx "StartupWMClass=$app_id" "$desktop" || fail "StartupWMClass"
grep -qx "Icon=$app_id" "$desktop" || fail "Icon"
grep -qx "Exec=\"$root/current/bin/vusk-vedeve\"" "$desktop" || fail "Exec: $(grep ^Exec "$desktop")"
metainfo=$XDG_DATA_HOME/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$home/appstream.out" 2>&1 || { cat "$home/appstream.out" >&2; fail "appstreamcli validate"; }
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release"
for size in 16 24 32 48 64 128 256 512; do
  icon=$XDG_DATA_HOME/icons/hicolor/${size}x$size/apps/$app_id.png
  [ "$(vipsheader -f width "$icon")x$(vipsheader -f height "$icon")" = "${size}x$size" ] || fail "icon $icon"
done
grep -q '<svg' "$XDG_DATA_HOME/icons/hicolor/scalable/apps/$app_id.svg" || fail "the scalable icon"

# A second version, installed over the first: current moves, the first stays for now.
second=$home/build-second
mkdir -p "$second"
cp -rL "$bin/bin" "$bin/share" "$second/"
[ -d "$bin/lib" ] && cp -rL "$bin/lib" "$second/"
rm -f "$second/bin/vusk-vedeve-testhost"
echo "99.0.0" >"$second/share/vusk-vedeve/version"
"$src/install.sh" --build "$second" >/dev/null
[ "$(readlink "$root/current")" = "versions/99.0.0" ] || fail "current is not the second version"
[ -d "$v" ] || fail "the first version went before the second started"
grep -q '<release version="99.0.0"' "$metainfo" || fail "the metainfo names the second version"

# The installed program's window, under its own X server: the application's class and an icon;
# once the new version has run, the first version's folder is gone.
if command -v xvfb-run >/dev/null && command -v xwininfo >/dev/null && command -v xprop >/dev/null; then
  xvfb-run -a bash -c '
    "$1/current/bin/vusk-vedeve" >"$2/program.out" 2>&1 &
    pid=$!
    for _ in $(seq 1 600); do
      id=$(xwininfo -root -tree | grep -F "(\"$3\" \"$3\")" | grep -oE "0x[0-9a-f]+" | head -n1 || true)
      [ -n "$id" ] && xprop -id "$id" _NET_WM_ICON 2>/dev/null | grep -q "_NET_WM_ICON(CARDINAL)" && break
      id=
      sleep 0.1
    done
    # The start-up goes on behind the window: the first version goes once it has run.
    for _ in $(seq 1 300); do [ -e "$4" ] || break; sleep 0.1; done
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
    [ -n "$id" ] || { echo "no window of class $3 with an icon" >&2; cat "$2/program.out" >&2; exit 1; }
  ' _ "$root" "$home" "$app_id" "$v" || fail "the installed program's window"
  [ ! -e "$v" ] || fail "the first version stayed after the second had started"
  [ "$(ls "$root/versions")" = "99.0.0" ] || fail "versions holds $(ls "$root/versions")"
fi

# Uninstalled: exactly what was installed goes; the user's data stays.
"$src/install.sh" --uninstall >/dev/null
[ ! -e "$root" ] || fail "the install folder stayed"
[ ! -e "$home/.local/bin/vusk-vedeve" ] && [ ! -L "$home/.local/bin/vusk-vedeve" ] || fail "the command link stayed"
[ ! -e "$desktop" ] && [ ! -e "$metainfo" ] || fail "the desktop entry or metainfo stayed"
[ -z "$(find "$XDG_DATA_HOME/icons" -name "$app_id.*")" ] || fail "icons stayed"
[ "$(cat "$data/kept.txt")" = "the user's records" ] || fail "the user's data changed"
echo "ok"
