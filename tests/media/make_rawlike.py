#!/usr/bin/python3
"""Writes a little-endian RAW-like TIFF: IFD0 (64x48 RGB strip, Make/Model, Orientation, an Exif
IFD with DateTimeOriginal), a SubIFD pointing at an embedded JPEG preview, and IFD1 with a JPEG
thumbnail. Kinds: dng (DNGVersion), cr2 ("CR\\2\\0" after the header), tif (plain).
Usage: make_rawlike.py OUT KIND PREVIEW.jpg THUMB.jpg [DATETIME] [ORIENTATION]"""
import struct, sys

out, kind = sys.argv[1], sys.argv[2]
preview, thumb = open(sys.argv[3], 'rb').read(), open(sys.argv[4], 'rb').read()
when = sys.argv[5] if len(sys.argv) > 5 else '2024:05:01 10:20:30'
orientation = int(sys.argv[6]) if len(sys.argv) > 6 else 1
BYTE, ASCII, SHORT, LONG, UNDEF = 1, 2, 3, 4, 7
buf = bytearray()

def align():
    if len(buf) % 2:
        buf.append(0)

def put(data):
    align()
    off = len(buf)
    buf.extend(data)
    return off

buf.extend(b'\0' * (16 if kind == 'cr2' else 8))
w, h = 64, 48
pixels = bytes((x * 4 % 256, y * 5 % 256, 128)[c] for y in range(h) for x in range(w) for c in range(3))
pix_off, prev_off, thumb_off = put(pixels), put(preview), put(thumb)

def ifd(entries, next_off=0):
    packed = []
    for tag, typ, vals in sorted(entries):
        if typ == ASCII:
            data = vals.encode() + b'\0'
        elif typ == SHORT:
            data = struct.pack('<%dH' % len(vals), *vals)
        elif typ == LONG:
            data = struct.pack('<%dI' % len(vals), *vals)
        else:
            data = bytes(vals)
        count = len(data) // {ASCII: 1, SHORT: 2, LONG: 4}.get(typ, 1)
        field = data.ljust(4, b'\0') if len(data) <= 4 else struct.pack('<I', put(data))
        packed.append(struct.pack('<HHI', tag, typ, count) + field)
    align()
    off = len(buf)
    buf.extend(struct.pack('<H', len(packed)) + b''.join(packed) + struct.pack('<I', next_off))
    return off

exif_entries = [(0x9000, UNDEF, list(b'0231'))]
if when:
    exif_entries += [(0x9003, ASCII, when), (0x9004, ASCII, when)]
exif = ifd(exif_entries)
sub = ifd([(0x00FE, LONG, [1]), (0x0100, LONG, [1024]), (0x0101, LONG, [683]), (0x0103, SHORT, [7 if kind == 'dng' else 6]),
           (0x0106, SHORT, [6]), (0x0111, LONG, [prev_off]), (0x0115, SHORT, [3]), (0x0117, LONG, [len(preview)]),
           (0x0201, LONG, [prev_off]), (0x0202, LONG, [len(preview)])])
ifd1 = ifd([(0x0103, SHORT, [6]), (0x0201, LONG, [thumb_off]), (0x0202, LONG, [len(thumb)])])
e0 = [(0x00FE, LONG, [1]), (0x0100, LONG, [w]), (0x0101, LONG, [h]), (0x0102, SHORT, [8, 8, 8]), (0x0103, SHORT, [1]),
      (0x0106, SHORT, [2]), (0x010F, ASCII, 'ProbeMaker'), (0x0110, ASCII, 'ProbeRaw ' + kind.upper()),
      (0x0111, LONG, [pix_off]), (0x0112, SHORT, [orientation]), (0x0115, SHORT, [3]), (0x0116, LONG, [h]),
      (0x0117, LONG, [len(pixels)]), (0x011C, SHORT, [1]), (0x014A, LONG, [sub]), (0x8769, LONG, [exif])]
if kind == 'dng':
    e0 += [(0xC612, BYTE, [1, 4, 0, 0]), (0xC613, BYTE, [1, 1, 0, 0]), (0xC614, ASCII, 'ProbeRaw')]
ifd0 = ifd(e0, next_off=ifd1)
buf[0:8] = b'II' + struct.pack('<HI', 42, ifd0)
if kind == 'cr2':
    buf[8:16] = b'CR\x02\x00' + struct.pack('<I', 0)
open(out, 'wb').write(buf)
