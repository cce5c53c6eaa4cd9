#!/usr/bin/python3
"""Writes a scalable SVG icon that holds a square PNG mark: python3 icon_svg.py MARK.png OUT.svg"""
import base64
import struct
import sys

source, out = sys.argv[1], sys.argv[2]
data = open(source, "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
    sys.exit(f"icon_svg: {source} is not a PNG")
width, height = struct.unpack(">II", data[16:24])
encoded = base64.b64encode(data).decode()
svg = (
    f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
    f'width="{width}" height="{height}" viewBox="0 0 {width} {height}">'
    f'<image width="{width}" height="{height}" xlink:href="data:image/png;base64,{encoded}"/></svg>\n'
)
with open(out, "w", encoding="ascii") as f:
    f.write(svg)
