#!/usr/bin/env bash
# Writes the seed corpora of every fuzz target into OUT/<target>/: the text seeds from the readers'
# table tests, the project's generated test media (photos in every container, RAW-like TIFFs,
# videos) and a saved facts file with a few rows.
# Usage: make_seeds.sh OUT
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
mkdir -p "$out"

/usr/bin/python3 "$here/make_seeds.py" "$root" "$out"

media="$out/.media"
rm -rf "$media"
"$root/tests/media/make_capture_media.sh" "$media" >/dev/null
mkdir -p "$out/exif_tiff" "$out/exif_container" "$out/video" "$out/facts_saved" "$out/embedded_jpeg"
cp "$media"/photo.tif "$media"/raw_* "$out/exif_tiff/"
cp "$media"/photo.jpg "$media"/photo.heic "$media"/photo.webp "$media"/photo.png "$media"/photo.tif "$media"/raw_* \
  "$out/exif_container/"
cp "$media"/clip.mp4 "$media"/clip.mov "$out/video/"
cp "$media"/raw_* "$media"/photo.jpg "$out/embedded_jpeg/"
mkdir -p "$out/exposure"
cp "$media"/raw_* "$media"/photo.jpg "$media"/photo.png "$out/exposure/"
rm -rf "$media"
"$root/tests/media/make_tokenizers.py" "$out/search_tokenizer"

db="$out/facts_saved/source-facts.db"
rm -f "$db"
sqlite3 "$db" <<'SQL'
CREATE TABLE captures (root TEXT NOT NULL, rel TEXT NOT NULL, size INTEGER NOT NULL, modified INTEGER,
  at INTEGER NOT NULL, source TEXT NOT NULL, camera TEXT, PRIMARY KEY (root, rel));
CREATE TABLE faces (root TEXT NOT NULL, rel TEXT NOT NULL, size INTEGER NOT NULL, modified INTEGER, faces INTEGER,
  PRIMARY KEY (root, rel));
INSERT INTO captures VALUES ('/media/card', 'DCIM/100CANON/IMG_0001.CR3', 25000000, 1714558830000000000, 1714558830,
  'exif', 'Canon EOS R5');
INSERT INTO captures VALUES ('/media/card', 'DCIM/100CANON/IMG_0002.MP4', 9000000, NULL, 1714558900, 'video', NULL);
INSERT INTO captures VALUES ('/media/other', 'a.jpg', 1, -5, 0, 'modified', 'x');
INSERT INTO faces VALUES ('/media/card', 'DCIM/100CANON/IMG_0001.CR3', 25000000, 1714558830000000000, 2);
INSERT INTO faces VALUES ('/media/card', 'DCIM/100CANON/IMG_0003.JPG', 4000000, NULL, NULL);
SQL

# The update feed and real minisign files (keys made here, both signature algorithms).
mkdir -p "$out/update_feed" "$out/minisign_signature"
keys=$(mktemp -d /tmp/vedeve-seeds-minisign.XXXXXX)
minisign -G -W -p "$keys/k.pub" -s "$keys/k.sec" >/dev/null 2>&1
printf 'package bytes' >"$keys/package"
minisign -S -s "$keys/k.sec" -m "$keys/package" -x "$out/minisign_signature/prehashed" -t "timestamp:0" >/dev/null 2>&1
minisign -S -l -s "$keys/k.sec" -m "$keys/package" -x "$out/minisign_signature/legacy" -t "timestamp:0" >/dev/null 2>&1
cp "$keys/k.pub" "$out/minisign_signature/public-key"
base64 -w0 "$keys/k.pub" >"$out/minisign_signature/public-key-base64"
base64 -w0 "$out/minisign_signature/prehashed" >"$out/minisign_signature/prehashed-base64"
sig=$(cat "$out/minisign_signature/prehashed-base64")
rm -rf "$keys"
printf '{"version":"0.2.8","notes":"Faster offload.","pub_date":"2026-12-01T12:00:00Z","platforms":{"linux-x86_64":{"url":"https://updates.example.invalid/vedeve/0.2.8.tar.gz","signature":"%s"}}}' "$sig" \
  >"$out/update_feed/newer"
printf '{"version":"0.3.0-beta.1+build.7","notes":null,"platforms":{"linux-x86_64":{"url":"https://x.invalid/p","signature":"c2ln"},"linux-aarch64":{}}}' \
  >"$out/update_feed/pre-release"
printf '{"version":"0.2.7","platforms":{}}' >"$out/update_feed/same"
printf '{"version":"../../x","platforms":{"linux-x86_64":{"url":"https://x.invalid/p","signature":"c2ln"}}}' \
  >"$out/update_feed/not-semantic"

# Update packages: a version folder's content in each tar flavour, and one with a link.
mkdir -p "$out/update_package"
pkg=$(mktemp -d /tmp/vedeve-seeds-package.XXXXXX)
mkdir -p "$pkg/v/bin" "$pkg/v/lib/vusk-vedeve" "$pkg/v/share/vusk-vedeve"
printf '#!/bin/sh\n' >"$pkg/v/bin/vusk-vedeve"
chmod 755 "$pkg/v/bin/vusk-vedeve"
printf 'resources\n' >"$pkg/v/share/vusk-vedeve/notes.txt"
for format in ustar pax gnu; do
  tar --format=$format -C "$pkg/v" -czf "$out/update_package/$format.tar.gz" .
done
ln -s /etc/passwd "$pkg/v/bin/link"
tar -C "$pkg/v" -czf "$out/update_package/with-link.tar.gz" bin
rm -rf "$pkg"
