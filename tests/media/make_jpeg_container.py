#!/usr/bin/python3
"""Writes a RAW-like file: an 8-byte little-endian TIFF header, then JPEGs one after another, and
beside it OUT.ranges with one "start end" line per piece (the byte range of the JPEG that piece
should yield: end is just past its end-of-image marker).
Pieces: plain:A.jpg (A as it is); cut:A.jpg:B.jpg (A with B inside an APP1 segment right after
its start marker, cut off before its end marker; yields B); app1:A.jpg:B.jpg (A complete, with B
inside an APP1 segment; yields A).
Usage: make_jpeg_container.py OUT PIECE..."""
import struct, sys

out = sys.argv[1]
buf = bytearray(b'II' + struct.pack('<HI', 42, 0) + b'\0' * 8)
ranges = []

def with_app1(outer, inner):
    payload = b'Exif\0\0' + inner
    assert len(payload) + 2 <= 0xFFFF, 'inner JPEG too large for one segment'
    segment = b'\xff\xe1' + struct.pack('>H', len(payload) + 2) + payload
    return outer[:2] + segment + outer[2:], 2 + 4 + 6

for piece in sys.argv[2:]:
    kind, *files = piece.split(':')
    data = [open(f, 'rb').read() for f in files]
    start = len(buf)
    if kind == 'plain':
        buf += data[0]
        ranges.append((start, start + len(data[0])))
    elif kind == 'app1':
        joined, _ = with_app1(data[0], data[1])
        buf += joined
        ranges.append((start, start + len(joined)))
    elif kind == 'cut':
        joined, inner_at = with_app1(data[0], data[1])
        buf += joined[:len(joined) - len(data[0]) // 3]
        ranges.append((start + inner_at, start + inner_at + len(data[1])))
    else:
        sys.exit('unknown piece ' + piece)
    buf += b'\0' * 16

open(out, 'wb').write(buf)
with open(out + '.ranges', 'w') as f:
    for s, e in ranges:
        f.write('%d %d\n' % (s, e))
