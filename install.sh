#!/usr/bin/env bash
# Installs the built program for the current user, in the layout the program updates itself in:
#   ~/.local/opt/vusk-vedeve/versions/{version}/   bin/vusk-vedeve, lib/vusk-vedeve/, share/vusk-vedeve/
#   ~/.local/opt/vusk-vedeve/current               -> versions/{version}
#   ~/.local/bin/vusk-vedeve                       -> the current program
#   ${XDG_DATA_HOME:-~/.local/share}/applications/com.vuskfolio.vedeve.desktop
#   ${XDG_DATA_HOME:-~/.local/share}/icons/hicolor/{size}/apps/com.vuskfolio.vedeve.{png,svg}
#   ${XDG_DATA_HOME:-~/.local/share}/metainfo/com.vuskfolio.vedeve.metainfo.xml
# An earlier version's folder stays until the new version has started once (the program then
# removes the versions it no longer runs).
#
# Usage: ./install.sh [--build DIR]     install (or reinstall) the build in DIR (default: build)
#        ./install.sh --uninstall       remove exactly the files above; the user's data, settings
#                                       and keyring entries stay
set -euo pipefail
cd "$(dirname "$0")"
src=$PWD

app_id=com.vuskfolio.vedeve
program=vusk-vedeve
root=$HOME/.local/opt/vusk-vedeve
bin_link=$HOME/.local/bin/$program
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
desktop=$data_home/applications/$app_id.desktop
metainfo=$data_home/metainfo/$app_id.metainfo.xml
icons=$data_home/icons/hicolor
icon_files=()
for size in 16 24 32 48 64 128 256 512; do icon_files+=("$icons/${size}x$size/apps/$app_id.png"); done
icon_files+=("$icons/scalable/apps/$app_id.svg")

refresh_caches() {
  command -v update-desktop-database >/dev/null && update-desktop-database -q "$data_home/applications" 2>/dev/null || true
  command -v gtk-update-icon-cache >/dev/null && [ -f "$icons/index.theme" ] &&
    gtk-update-icon-cache -q -t "$icons" 2>/dev/null || true
}

if [ "${1:-}" = "--uninstall" ]; then
  [ $# -eq 1 ] || { echo "usage: ./install.sh --uninstall" >&2; exit 2; }
  rm -rf -- "$root"
  # The link only when it is ours.
  if [ -L "$bin_link" ] && [ "$(readlink -- "$bin_link")" = "$root/current/bin/$program" ]; then rm -f -- "$bin_link"; fi
  rm -f -- "$desktop" "$metainfo" "${icon_files[@]}"
  refresh_caches
  echo "VuskVedeve is uninstalled. Your photos' records, settings and saved sign-ins are kept."
  exit 0
fi

build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=${2:?}; shift 2 ;;
    *) echo "usage: ./install.sh [--build DIR] | --uninstall" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" 2>/dev/null && pwd) || { echo "install.sh: no build folder; run ./setup.sh first" >&2; exit 1; }
[ -x "$build/bin/$program" ] || { echo "install.sh: $build has no bin/$program; run ./setup.sh first" >&2; exit 1; }
version=$(head -n1 "$build/share/vusk-vedeve/version")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] ||
  { echo "install.sh: the build's version \"$version\" is not a semantic version" >&2; exit 1; }
[ -f "$build/share/vusk-vedeve/icons/hicolor/scalable/apps/$app_id.svg" ] ||
  { echo "install.sh: $build has no icons; build it again with ./setup.sh" >&2; exit 1; }
# The program's path goes into the desktop entry's Exec line as one quoted word.
if [[ "$root" == *[\"\`\$\\%\&\|]* ]]; then
  echo "install.sh: the home folder's path holds a character a desktop entry can't quote: $root" >&2
  exit 1
fi

# The version folder, made beside its final place and renamed into it.
mkdir -p "$root/versions"
partial=$root/versions/.$version.install
rm -rf -- "$partial"
mkdir -p "$partial/bin" "$partial/lib" "$partial/share"
cp -L "$build/bin/$program" "$partial/bin/"
[ -d "$build/lib/vusk-vedeve" ] && cp -rL "$build/lib/vusk-vedeve" "$partial/lib/"
cp -rL "$build/share/vusk-vedeve" "$partial/share/"
chmod -R u=rwX,go=rX "$partial"
target=$root/versions/$version
if [ -e "$target" ]; then
  # Reinstalling the same version: the old folder moves aside first.
  rm -rf -- "$root/versions/.$version.old"
  mv -T -- "$target" "$root/versions/.$version.old"
fi
mv -T -- "$partial" "$target"
ln -sfn "versions/$version" "$root/current.new"
mv -T -- "$root/current.new" "$root/current"
rm -rf -- "$root/versions/.$version.old"

mkdir -p "$(dirname "$bin_link")"
ln -sfn "$root/current/bin/$program" "$bin_link"

mkdir -p "$(dirname "$desktop")" "$(dirname "$metainfo")"
exec_line="\"$root/current/bin/$program\""
sed "s|@EXEC@|$exec_line|" "$src/data/$app_id.desktop" >"$desktop.new"
mv -f -- "$desktop.new" "$desktop"
# The release's date: when the build made its version file.
released=$(date -u -r "$build/share/vusk-vedeve/version" +%F)
sed -e "s|@VERSION@|$version|" -e "s|@DATE@|$released|" "$src/data/$app_id.metainfo.xml" >"$metainfo.new"
mv -f -- "$metainfo.new" "$metainfo"
for icon in "${icon_files[@]}"; do
  relative=${icon#"$icons/"}
  mkdir -p "$(dirname "$icon")"
  cp -f -- "$target/share/vusk-vedeve/icons/hicolor/$relative" "$icon"
done
refresh_caches

echo "VuskVedeve $version is installed: open it from the applications menu or run $bin_link"
case ":$PATH:" in
  *":$HOME/.local/bin:"*) ;;
  *) echo "($HOME/.local/bin is not on your PATH.)" ;;
esac
