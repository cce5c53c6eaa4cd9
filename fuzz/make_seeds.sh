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
