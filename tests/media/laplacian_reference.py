#!/usr/bin/python3
"""The Laplacian measures of the cull, computed with numpy as an outside check.

Usage: laplacian_reference.py GREY WIDTH HEIGHT
GREY holds WIDTH*HEIGHT 8-bit grey samples, row by row. Prints the line "response" followed by
the WIDTH*HEIGHT responses (left + right + above + below - 4 * centre, edges repeated), then,
when the picture is 1200x800, the line "tiles" followed by the 96 variances of its 100x100 tiles
(row-major, values not above 0 written as 0), each number in repr form.
"""
import sys

import numpy as np

path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
grey = np.fromfile(path, dtype=np.uint8).reshape(height, width).astype(np.float64)
padded = np.pad(grey, 1, mode="edge")
response = (padded[1:-1, :-2] + padded[1:-1, 2:] + padded[:-2, 1:-1] + padded[2:, 1:-1]) - 4.0 * grey
print("response", " ".join(repr(float(v)) for v in response.ravel()))
if (width, height) == (1200, 800):
    tiles = response.reshape(8, 100, 12, 100).transpose(0, 2, 1, 3).reshape(96, 10000)
    s = tiles.sum(axis=1)
    q = (tiles * tiles).sum(axis=1)
    v = q / 10000 - (s / 10000) ** 2
    v = np.where(v > 0, v, 0.0)
    print("tiles", " ".join(repr(float(x)) for x in v))
