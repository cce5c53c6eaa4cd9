#!/usr/bin/python3
"""Stand-ins for the three face models, and variants of them for the tests of face analysis.

The stand-ins have exactly the interface of the real models (which cannot be had here):
  detector.onnx     "input" float [1, 3, 640, 640] (B, G, R planes of raw 0-255 values) -> twelve
                    outputs in this order: cls_8, cls_16, cls_32 [1, n, 1], obj_8, obj_16, obj_32
                    [1, n, 1], bbox_8, bbox_16, bbox_32 [1, n, 4], kps_8, kps_16, kps_32 [1, n, 10],
                    with n = 6400, 1600 and 400 anchors for the strides 8, 16 and 32. Every class score
                    is 0, so it finds no face.
  landmarks.onnx    "input_12" float [1, 256, 256, 3] (RGB from 0 to 1) -> "Identity" [1, 1, 1, 1434]
                    (478 points x, y, z; all at the centre of the input), "Identity_1" [1, 1, 1, 1]
                    and "Identity_2" [1, 1].
  blendshapes.onnx  "serving_default_input_points:0" float [1, 146, 2] ->
                    "StatefulPartitionedCall:0" [1, 52], every score 0.

The build embeds these three; the tests use the others:
  marker.onnx              the detector's interface, finding "faces" drawn as magenta: at stride 8
                           the objectness of an anchor is 4 m / 255 - 3, m the mean over its 8x8
                           cell of min(B, R) - G, and its class score is 1, so a fully magenta
                           cell scores 1 and a cell less than 84 % magenta scores below 0.6. The
                           box is 48x48 centred on the cell; the right eye 12 px left of the
                           centre and 8 px above it, the left eye 12 px right of it. Strides 16
                           and 32 find nothing.
  detector_int64.onnx      the stand-in detector with cls_8 given as int64
  detector_320.onnx        the stand-in detector declaring a 320x320 input
  landmarks_free.onnx      the stand-in landmark model with a symbolic batch dimension "batch"
  corrupt.onnx             bytes that are no model

Usage: make_face_models.py OUT_DIR
"""
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

STRIDES = (8, 16, 32)
SIDE = 640
MARKER_BOX = 48.0


def finish(graph):
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 7
    onnx.checker.check_model(m)
    return m


def const(name, value, dtype=np.float32):
    return numpy_helper.from_array(np.array(value, dtype), name)


def detector(marker, side=SIDE, int64_cls=False):
    """The detector graph: magenta measure m per pixel, pooled per anchor cell of each stride."""
    nodes = [
        helper.make_node("Split", ["input"], ["b", "g", "r"], axis=1),
        helper.make_node("Min", ["b", "r"], ["br"]),
        helper.make_node("Sub", ["br", "g"], ["m"]),
    ]
    inits = []
    cls, obj, bbox, kps = [], [], [], []
    for stride in STRIDES:
        cells = (side // stride) ** 2
        s = str(stride)
        live = marker and stride == 8
        nodes += [
            helper.make_node("AveragePool", ["m"], ["pool" + s], kernel_shape=[stride, stride],
                             strides=[stride, stride]),
            helper.make_node("Reshape", ["pool" + s, "shape" + s], ["flat" + s]),
            # objectness 4 m / 255 - 3 where the marker counts, 0 elsewhere
            helper.make_node("Mul", ["flat" + s, "gain" + s], ["scaled" + s]),
            helper.make_node("Add", ["scaled" + s, "offset" + s], ["obj_" + s]),
            helper.make_node("Mul", ["flat" + s, "zero"], ["nothing" + s]),
            helper.make_node("Add", ["nothing" + s, "cls_value" + s], ["cls_f" + s]),
            helper.make_node("Add", ["nothing" + s, "bbox_value"], ["bbox_" + s]),
            helper.make_node("Add", ["nothing" + s, "kps_value"], ["kps_" + s]),
        ]
        cls_name = "cls_" + s
        if int64_cls and stride == 8:
            nodes.append(helper.make_node("Cast", ["cls_f" + s], [cls_name], to=TensorProto.INT64))
        else:
            nodes.append(helper.make_node("Identity", ["cls_f" + s], [cls_name]))
        inits += [
            const("shape" + s, [1, cells, 1], np.int64),
            const("gain" + s, 4.0 / 255.0 if live else 0.0),
            const("offset" + s, -3.0 if live else 0.0),
            const("cls_value" + s, 1.0 if live else 0.0),
        ]
        cls.append(helper.make_tensor_value_info(cls_name, TensorProto.INT64 if int64_cls and stride == 8
                                                 else TensorProto.FLOAT, [1, cells, 1]))
        obj.append(helper.make_tensor_value_info("obj_" + s, TensorProto.FLOAT, [1, cells, 1]))
        bbox.append(helper.make_tensor_value_info("bbox_" + s, TensorProto.FLOAT, [1, cells, 4]))
        kps.append(helper.make_tensor_value_info("kps_" + s, TensorProto.FLOAT, [1, cells, 10]))
    # In units of the stride 8: the centre of the cell, a 48 px box, the eyes 12 px to each side
    # and 8 px up, nose and mouth below.
    size = math.log(MARKER_BOX / 8.0)
    inits += [
        const("zero", 0.0),
        const("bbox_value", [[[0.5, 0.5, size, size]]]),
        const("kps_value", [[[0.5 - 1.5, 0.5 - 1.0, 0.5 + 1.5, 0.5 - 1.0, 0.5, 0.5,
                              0.5 - 1.0, 0.5 + 1.5, 0.5 + 1.0, 0.5 + 1.5]]]),
    ]
    graph = helper.make_graph(
        nodes, "marker_detector" if marker else "stand_in_detector",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, side, side])],
        cls + obj + bbox + kps, initializer=inits)
    return finish(graph)


def landmarks(batch=1):
    """Every landmark at the centre of the input, (128, 128, 0), whatever the picture."""
    centre = np.tile(np.array([128.0, 128.0, 0.0], np.float32), 478).reshape(1, 1, 1, 1434)
    nodes = [
        helper.make_node("ReduceMean", ["input_12"], ["mean"], keepdims=0),
        helper.make_node("Mul", ["mean", "zero"], ["nothing"]),
        helper.make_node("Add", ["nothing", "centre"], ["Identity"]),
        helper.make_node("Add", ["nothing", "presence"], ["Identity_1"]),
        helper.make_node("Add", ["nothing", "tongue"], ["Identity_2"]),
    ]
    graph = helper.make_graph(
        nodes, "stand_in_landmarks",
        [helper.make_tensor_value_info("input_12", TensorProto.FLOAT, [batch, 256, 256, 3])],
        [helper.make_tensor_value_info("Identity", TensorProto.FLOAT, [1, 1, 1, 1434]),
         helper.make_tensor_value_info("Identity_1", TensorProto.FLOAT, [1, 1, 1, 1]),
         helper.make_tensor_value_info("Identity_2", TensorProto.FLOAT, [1, 1])],
        initializer=[numpy_helper.from_array(centre, "centre"), const("zero", 0.0),
                     const("presence", [[[[0.0]]]]), const("tongue", [[0.0]])])
    return finish(graph)


def blendshapes():
    """52 scores of 0, whatever the points."""
    nodes = [
        helper.make_node("ReduceMean", ["serving_default_input_points:0"], ["mean"], keepdims=0),
        helper.make_node("Mul", ["mean", "zero"], ["nothing"]),
        helper.make_node("Add", ["nothing", "scores"], ["StatefulPartitionedCall:0"]),
    ]
    graph = helper.make_graph(
        nodes, "stand_in_blendshapes",
        [helper.make_tensor_value_info("serving_default_input_points:0", TensorProto.FLOAT, [1, 146, 2])],
        [helper.make_tensor_value_info("StatefulPartitionedCall:0", TensorProto.FLOAT, [1, 52])],
        initializer=[const("zero", 0.0), numpy_helper.from_array(np.zeros((1, 52), np.float32), "scores")])
    return finish(graph)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    models = {
        "detector": detector(marker=False),
        "landmarks": landmarks(),
        "blendshapes": blendshapes(),
        "marker": detector(marker=True),
        "detector_int64": detector(marker=True, int64_cls=True),
        "detector_320": detector(marker=False, side=320),
        "landmarks_free": landmarks(batch="batch"),
    }
    for name, model in models.items():
        onnx.save(model, os.path.join(out, name + ".onnx"))
    with open(os.path.join(out, "corrupt.onnx"), "wb") as f:
        f.write(b"\x08\x07\x12\x04not a face model, only bytes that start like one" * 64)


if __name__ == "__main__":
    main()
