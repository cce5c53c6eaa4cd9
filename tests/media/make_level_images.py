#!/usr/bin/python3
"""Writes the pictures of the horizon-levelling tests into OUT (an existing folder), as 8-bit grey
PNGs drawn analytically: each pixel takes the share of its area on each side of an edge (from the
signed distance of its centre), so a tilted edge is anti-aliased without the stair-steps and extra
borders that a rotated bitmap would bring.
  horizon_{name}.png  960x640, dark sky over light ground, the horizon through the centre turned
                      by the angle of the name ("p2" descends to the right by 2 degrees, rows
                      growing downward; "m2" rises by 2; "p0_1" is 0.1 degrees), for 0, +-0.1,
                      +-0.2, +-2 and 7 degrees
  verticals.png       960x640, ten dark and mid-grey bars leaning 3 degrees clockwise above a level
                      horizon with light ground below
  grey.png            640x480 plain grey
  strip.png           10x2000 with level dark and light bands
  large.png, small.png  1600x1200 and 400x300 plain grey with one level edge
  huge.png            a header that claims 60000x60000 pixels
Usage: make_level_images.py OUT"""
import math, os, struct, sys, zlib

out = sys.argv[1]
DARK, LIGHT = 50, 200


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def write_png(name, w, h, rows, claimed=None):
    cw, ch = claimed or (w, h)
    data = b''.join(b'\0' + bytes(r) for r in rows)
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', cw, ch, 8, 0, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(data, 6)) + chunk(b'IEND', b'')
    with open(os.path.join(out, name), 'wb') as f:
        f.write(png)


def cover(dist):
    """The share of a pixel on the positive side of an edge at `dist` from its centre."""
    return min(1.0, max(0.0, 0.5 + dist))


def horizon(w, h, degrees, above=DARK, below=LIGHT):
    a = math.radians(degrees)
    s, c = math.sin(a), math.cos(a)
    cx, cy = w / 2, h / 2
    rows = []
    for y in range(h):
        py = y + 0.5 - cy
        row = bytearray(w)
        for x in range(w):
            f = cover(py * c - (x + 0.5 - cx) * s)
            row[x] = round(above + (below - above) * f)
        rows.append(row)
    return rows


def verticals(w, h, lean_degrees, bars=10):
    b = math.radians(lean_degrees)
    s, c = math.sin(b), math.cos(b)
    cy = h / 2
    edges = [w * (k + 1) / (bars + 1) for k in range(bars)]
    colour = lambda n: 40 if n % 2 == 0 else 140
    ground = 230
    rows = []
    for y in range(h):
        py = y + 0.5 - cy
        g = cover(py)
        row = bytearray(w)
        for x in range(w):
            px = x + 0.5
            dists = [(px - e) * c + py * s for e in edges]
            k = min(range(bars), key=lambda i: abs(dists[i]))
            others = sum(1 for i, d in enumerate(dists) if i != k and d > 0)
            left, right = colour(others), colour(others + 1)
            stripe = left + (right - left) * cover(dists[k])
            row[x] = round(stripe + (ground - stripe) * g)
        rows.append(row)
    return rows


for name, degrees in [('0', 0), ('p0_1', 0.1), ('m0_1', -0.1), ('p0_2', 0.2), ('m0_2', -0.2), ('p2', 2), ('m2', -2),
                      ('p7', 7)]:
    write_png('horizon_%s.png' % name, 960, 640, horizon(960, 640, degrees))
write_png('verticals.png', 960, 640, verticals(960, 640, 3))
write_png('grey.png', 640, 480, [bytes([128]) * 640] * 480)
write_png('strip.png', 10, 2000, [bytes([DARK if (y // 100) % 2 else LIGHT]) * 10 for y in range(2000)])
write_png('large.png', 1600, 1200, [bytes([DARK if y < 600 else LIGHT]) * 1600 for y in range(1200)])
write_png('small.png', 400, 300, [bytes([DARK if y < 150 else LIGHT]) * 400 for y in range(300)])
write_png('huge.png', 16, 16, [bytes(16)] * 16, claimed=(60000, 60000))
