#!/usr/bin/python3
"""A random-weight model of DINOv2-small's size and cost for the similarity benchmark, with its
interface ("pixel_values" float [1, 3, 224, 224] -> "last_hidden_state" float [1, 257, 384]): a 14x14
patch embedding, then twelve residual 384 -> 1536 -> 384 blocks over the 256 patch tokens, and a
class token (the tokens' mean) in front. About 57 MB of weights and 3.6 GFLOP per photo.
Usage: make_dino_bench_model.py OUT.onnx"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

DIM, HIDDEN, BLOCKS = 384, 1536, 12


def main():
    rng = np.random.default_rng(7)
    inits = [
        numpy_helper.from_array((rng.standard_normal((DIM, 3, 14, 14)) * 0.02).astype(np.float32), "patch_w"),
        numpy_helper.from_array(np.zeros(DIM, np.float32), "patch_b"),
        numpy_helper.from_array(np.array([1, DIM, 256], np.int64), "flat_shape"),
    ]
    nodes = [
        helper.make_node("Conv", ["pixel_values", "patch_w", "patch_b"], ["conv"], kernel_shape=[14, 14], strides=[14, 14]),
        helper.make_node("Reshape", ["conv", "flat_shape"], ["flat"]),
        helper.make_node("Transpose", ["flat"], ["x0"], perm=[0, 2, 1]),
    ]
    x = "x0"
    for i in range(BLOCKS):
        w1, b1, w2, b2 = f"w1_{i}", f"b1_{i}", f"w2_{i}", f"b2_{i}"
        inits += [
            numpy_helper.from_array((rng.standard_normal((DIM, HIDDEN)) / np.sqrt(DIM)).astype(np.float32), w1),
            numpy_helper.from_array(np.zeros(HIDDEN, np.float32), b1),
            numpy_helper.from_array((rng.standard_normal((HIDDEN, DIM)) / np.sqrt(HIDDEN) * 0.1).astype(np.float32), w2),
            numpy_helper.from_array(np.zeros(DIM, np.float32), b2),
        ]
        nodes += [
            helper.make_node("MatMul", [x, w1], [f"h{i}"]),
            helper.make_node("Add", [f"h{i}", b1], [f"hb{i}"]),
            helper.make_node("Relu", [f"hb{i}"], [f"hr{i}"]),
            helper.make_node("MatMul", [f"hr{i}", w2], [f"o{i}"]),
            helper.make_node("Add", [f"o{i}", b2], [f"ob{i}"]),
            helper.make_node("Add", [x, f"ob{i}"], [f"x{i + 1}"]),
        ]
        x = f"x{i + 1}"
    nodes += [
        helper.make_node("ReduceMean", [x], ["cls"], axes=[1], keepdims=1),
        helper.make_node("Concat", ["cls", x], ["last_hidden_state"], axis=1),
    ]
    graph = helper.make_graph(
        nodes, "dino_bench",
        [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, 224, 224])],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, [1, 257, DIM])], initializer=inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 7
    onnx.checker.check_model(m)
    onnx.save(m, sys.argv[1])


if __name__ == "__main__":
    main()
