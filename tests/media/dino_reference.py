#!/usr/bin/python3
"""The embedding the tiny similarity model of make_onnx_models.py should give, computed with numpy
from the model file's own weights and the 8-bit RGB pixels of the already resized photo:
  dino_reference.py MODEL RESIZED_RGB WIDTH HEIGHT
RESIZED_RGB holds WIDTH x HEIGHT x 3 bytes, rows top to bottom. Prints the 384 values of the
unit-length class token, one a line, and the crop's corner first as "crop LEFT TOP"."""
import sys

import numpy as np
import onnx
from onnx import numpy_helper

MEAN = np.array([0.485, 0.456, 0.406], np.float32)
STD = np.array([0.229, 0.224, 0.225], np.float32)


def main():
    model, raw, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    w = {t.name: numpy_helper.to_array(t) for t in onnx.load(model).graph.initializer}
    rgb = np.fromfile(raw, np.uint8).reshape(height, width, 3)
    left, top = (width - 224) // 2, (height - 224) // 2
    crop = rgb[top:top + 224, left:left + 224, :]
    # The normalisation in single precision, as the program does it.
    x = ((crop.astype(np.float32) / np.float32(255)) - MEAN) / STD
    x = x.transpose(2, 0, 1).astype(np.float64)  # channel-major
    patches = x.reshape(3, 16, 14, 16, 14).transpose(1, 3, 0, 2, 4).reshape(256, 3 * 14 * 14)
    tokens = patches @ w["patch_w"].astype(np.float64).reshape(384, -1).T + w["patch_b"]
    cls = np.tanh(tokens.mean(axis=0) @ w["class_w"].astype(np.float64) + w["class_b"])
    cls = cls / np.sqrt((cls * cls).sum())
    print("crop", left, top)
    for v in cls:
        print(repr(float(v)))


if __name__ == "__main__":
    main()
