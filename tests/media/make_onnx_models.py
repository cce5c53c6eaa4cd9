#!/usr/bin/python3
"""Tiny ONNX models for the tests of the runtime layer and the cull's similarity model.

probe.onnx takes "rows" float [n, 3] and "ids" int64 [n] (n free, 0 allowed) and gives "sums" float
[n] (each row's sum) and "ids_next" int64 [n] (each id plus one).

The others are tiny stand-ins for the cull's similarity model, with DINOv2's interface: "pixel_values" float
[1, 3, 224, 224] -> "last_hidden_state" float [1, 257, 384], token 0 the class token. A 14x14
patch embedding gives the 256 patch tokens; the class token is tanh(mean(patches) @ K + k).
dino_reference.py computes the same class token with numpy from the model's own weights.

Writes into the folder given as the only argument:
  probe.onnx            the probe described first
  dino.onnx             the model as described
  dino_flat.onnx        output [1, 384] (the class token alone)
  dino_batch2.onnx      output [2, 257, 384] (the hidden state twice)
  dino_int64.onnx       output int64 [1, 257, 384]
  dino_zero_class.onnx  an all-zero class token
  dino_corrupt.onnx     bytes that are no model
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

PATCH, SIDE, DIM = 14, 224, 384
GRID = SIDE // PATCH


def weights():
    rng = np.random.default_rng(24)
    return {
        "patch_w": (rng.standard_normal((DIM, 3, PATCH, PATCH)) * 0.05).astype(np.float32),
        "patch_b": (rng.standard_normal(DIM) * 0.1).astype(np.float32),
        "class_w": (rng.standard_normal((DIM, DIM)) / np.sqrt(DIM)).astype(np.float32),
        "class_b": (rng.standard_normal(DIM) * 0.1).astype(np.float32),
    }


def model(variant):
    w = weights()
    nodes = [
        helper.make_node("Conv", ["pixel_values", "patch_w", "patch_b"], ["conv"], kernel_shape=[PATCH, PATCH],
                         strides=[PATCH, PATCH]),
        helper.make_node("Reshape", ["conv", "flat_shape"], ["flat"]),
        helper.make_node("Transpose", ["flat"], ["patches"], perm=[0, 2, 1]),
        helper.make_node("ReduceMean", ["patches"], ["mean"], axes=[1], keepdims=1),
        helper.make_node("MatMul", ["mean", "class_w"], ["class_mm"]),
        helper.make_node("Add", ["class_mm", "class_b"], ["class_pre"]),
        helper.make_node("Tanh", ["class_pre"], ["class_token"]),
    ]
    inits = [numpy_helper.from_array(v, k) for k, v in w.items()]
    inits.append(numpy_helper.from_array(np.array([1, DIM, GRID * GRID], np.int64), "flat_shape"))
    out_type, out_shape = TensorProto.FLOAT, [1, GRID * GRID + 1, DIM]
    cls = "class_token"
    if variant == "zero_class":
        nodes.append(helper.make_node("Mul", ["class_token", "zero"], ["class_zero"]))
        inits.append(numpy_helper.from_array(np.zeros(1, np.float32), "zero"))
        cls = "class_zero"
    if variant == "flat":
        nodes.append(helper.make_node("Reshape", [cls, "out_shape"], ["last_hidden_state"]))
        inits.append(numpy_helper.from_array(np.array([1, DIM], np.int64), "out_shape"))
        out_shape = [1, DIM]
    else:
        final = {"batch2": "hidden", "int64": "hidden"}.get(variant, "last_hidden_state")
        nodes.append(helper.make_node("Concat", [cls, "patches"], [final], axis=1))
        if variant == "batch2":
            nodes.append(helper.make_node("Concat", ["hidden", "hidden"], ["last_hidden_state"], axis=0))
            out_shape = [2, GRID * GRID + 1, DIM]
        if variant == "int64":
            nodes.append(helper.make_node("Cast", ["hidden"], ["last_hidden_state"], to=TensorProto.INT64))
            out_type = TensorProto.INT64
    graph = helper.make_graph(
        nodes, "tiny_dino_" + variant,
        [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, SIDE, SIDE])],
        [helper.make_tensor_value_info("last_hidden_state", out_type, out_shape)], initializer=inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 7
    onnx.checker.check_model(m)
    return m


def probe():
    graph = helper.make_graph(
        [helper.make_node("ReduceSum", ["rows", "axis1"], ["sums"], keepdims=0),
         helper.make_node("Add", ["ids", "one"], ["ids_next"])], "probe",
        [helper.make_tensor_value_info("rows", TensorProto.FLOAT, ["n", 3]),
         helper.make_tensor_value_info("ids", TensorProto.INT64, ["n"])],
        [helper.make_tensor_value_info("sums", TensorProto.FLOAT, ["n"]),
         helper.make_tensor_value_info("ids_next", TensorProto.INT64, ["n"])],
        initializer=[numpy_helper.from_array(np.array([1], np.int64), "axis1"),
                     numpy_helper.from_array(np.array(1, np.int64), "one")])
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 7
    onnx.checker.check_model(m)
    return m


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    onnx.save(probe(), os.path.join(out, "probe.onnx"))
    for variant, name in [("plain", "dino"), ("flat", "dino_flat"), ("batch2", "dino_batch2"),
                          ("int64", "dino_int64"), ("zero_class", "dino_zero_class")]:
        onnx.save(model(variant), os.path.join(out, name + ".onnx"))
    with open(os.path.join(out, "dino_corrupt.onnx"), "wb") as f:
        f.write(b"\x08\x07\x12\x04not an onnx model, only bytes that start like one" * 64)


if __name__ == "__main__":
    main()
