#!/usr/bin/python3
"""Writes the small hand-shaped files of the decoding tests into OUT (an existing folder):
quadrant.ppm (64x48: red, green / blue, yellow) and quadrant640.ppm (640x480, same layout);
huge.png, whose header claims 60000 x 60000 pixels; huge.jpg, SMALL.jpg with the same claim in
its frame header; svg.png (an SVG linking an outside image), pdf.png (a one-page PDF) and bmp.png
(a 4x4 BMP), each under a photo name.
Usage: make_odd_files.py OUT SMALL.jpg"""
import os, struct, sys, zlib

out, small = sys.argv[1], sys.argv[2]
RED, GREEN, BLUE, YELLOW = (230, 20, 20), (20, 200, 20), (20, 20, 230), (230, 230, 20)

def quadrants(path, w, h):
    rows = []
    for y in range(h):
        left, right = (RED, GREEN) if y < h // 2 else (BLUE, YELLOW)
        rows.append(bytes(left) * (w // 2) + bytes(right) * (w - w // 2))
    open(path, 'wb').write(b'P6\n%d %d\n255\n' % (w, h) + b''.join(rows))

quadrants(os.path.join(out, 'quadrant.ppm'), 64, 48)
quadrants(os.path.join(out, 'quadrant640.ppm'), 640, 480)

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 60000, 60000, 8, 2, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(b'\0' * 4096)) + chunk(b'IEND', b'')
open(os.path.join(out, 'huge.png'), 'wb').write(png)

jpeg = bytearray(open(small, 'rb').read())
i = 2
while i + 4 < len(jpeg):
    assert jpeg[i] == 0xFF
    code, length = jpeg[i + 1], struct.unpack('>H', jpeg[i + 2:i + 4])[0]
    if code in (0xC0, 0xC1, 0xC2):
        jpeg[i + 5:i + 9] = struct.pack('>HH', 60000, 60000)
        break
    i += 2 + length
open(os.path.join(out, 'huge.jpg'), 'wb').write(jpeg)

open(os.path.join(out, 'svg.png'), 'w').write(
    '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="64" height="48">'
    '<image xlink:href="file:///etc/hostname" width="64" height="48"/></svg>\n')

objects = [b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
           b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 64 48] >>']
pdf, offsets = bytearray(b'%PDF-1.4\n'), []
for n, body in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += b'%d 0 obj\n' % n + body + b'\nendobj\n'
xref = len(pdf)
pdf += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objects) + 1)
pdf += b''.join(b'%010d 00000 n \n' % o for o in offsets)
pdf += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objects) + 1, xref)
open(os.path.join(out, 'pdf.png'), 'wb').write(pdf)

pixels = b''.join(bytes((20, 20, 230)) * 4 for _ in range(4))  # BGR rows, 12 bytes each: no padding
bmp = b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54)
bmp += struct.pack('<IiiHHIIiiII', 40, 4, 4, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels
open(os.path.join(out, 'bmp.png'), 'wb').write(bmp)
