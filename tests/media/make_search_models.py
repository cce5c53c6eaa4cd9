#!/usr/bin/python3
"""Tiny stand-ins of photo search's model, with the real files' names, inputs, outputs and sizes.

The text model takes "input_ids" and "attention_mask" int64 [1, n] and "image_features",
"video_features", "audio_features" float [m, 512], and gives "sentence_embedding" float [1, 768]:
the rows of a table picked by the ids modulo the table's size (times the mask), summed, plus the
feature rows summed (an empty [0, 512] input adds nothing) in the first 512 dimensions. The
table is solved so that the queries "red", "green" and "blue" (as the embedder wraps and
tokenizes them with gemma.json, make_tokenizers.py) give dimension 0, 1 and 2 of the first 512,
plus a tail past 512 that the embedder must cut off; the ids 1 and 2 and the ids of a photo's
sequence (255999, 258880, 258882) land on zero rows.

The vision encoder takes "pixel_values" float [1, 1260, 768] and "pixel_position_ids" int64
[1, 1260, 2] and gives "image_features" float [n, 512]: one row per cell of 3 x 3 patches (n is
the count of patches whose position is not -1, divided by 9, rounded down), holding the cell's mean
R, G and B in dimensions 0 to 2. So a red photo embeds near "red".

Both keep their weights as external data ("model_q4.onnx_data", "vision_encoder_q4.onnx_data")
with small constants inside the graph, and every file is padded to the search model's catalogue
size: the graphs through the model's doc_string, the weights by extending the file (it stays
sparse), the tokenizer with trailing blanks.

Writes into the folder given as the only argument:
  model/                          the model folder, laid out as installed
  variants/model_q4_*.onnx        text graphs over the same weights, at the graph's size:
                                  wrong_output (named "embedding"), nan (every value NaN), short
                                  (100 values), zeros (all zero), ids (the 3 values count of ids,
                                  last id, 1), garbage (random bytes)
  variants/vision_encoder_q4_*.onnx  vision graphs with their weights inside, at the graph's size:
                                  wide (features [n, 768]), extra (features [n + 1, 512])
  variants/tokenizer_unsupported.json  gemma.json with a ByteLevel pre-tokenizer, at the size
  digests.json                    {"model/…" or "variants/…": SHA-256} for every file above
  catalogue.json                  the search model's entry for VUSK_VEDEVE_TEST_CATALOGUE, with
                                  the digests of model/ (merge it with the other entries a test needs)
  queries.json                    {"red": [ids…], …}: the ids this script expects the embedder's
                                  tokenizer to give for each query text
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper
from onnx.external_data_helper import convert_model_to_external_data

TEXT_GRAPH, TEXT_DATA = 490_742, 174_028_800
VISION_GRAPH, VISION_DATA = 159_400, 108_957_696
TOKENIZER = 32_170_510
DIM, OUT = 512, 768
PATCHES, PATCH_VALUES, MAX_CELLS = 1260, 768, 140
PHOTO_IDS = [255999, 258880, 258882]
PREFIX = "task: search result | query: "
COLOURS = ["red", "green", "blue"]
TAIL = 700  # a dimension past 512: the embedder must drop it before normalising

HERE = os.path.dirname(os.path.abspath(__file__))


def gemma_tokenizer():
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, os.path.join(HERE, "make_tokenizers.py"), tmp], check=True)
        with open(os.path.join(tmp, "gemma.json"), encoding="utf-8") as f:
            return json.load(f)


def encode(tok, text):
    """gemma.json's ids of `text` with its special tokens, for texts with no added token in them:
    blanks become "▁", the pre-tokenizer's blank split then finds none, and BPE merges the whole
    text by rank, lowest first and leftmost among equals."""
    for t in tok["added_tokens"]:
        assert t["content"] not in text, t["content"]
    vocab = tok["model"]["vocab"]
    ranks = {}
    for i, m in enumerate(tok["model"]["merges"]):
        a, b = m.split(" ") if isinstance(m, str) else m
        ranks[(a, b)] = i
    parts = list(text.replace(" ", "\u2581"))
    while True:
        best = min(((ranks[(a, b)], i) for i, (a, b) in enumerate(zip(parts, parts[1:])) if (a, b) in ranks),
                   default=None)
        if best is None:
            break
        i = best[1]
        parts[i:i + 2] = [parts[i] + parts[i + 1]]
    ids = []
    for p in parts:
        if p in vocab:
            ids.append(vocab[p])
        else:
            ids.extend(vocab["<0x%02X>" % b] for b in p.encode("utf-8"))
    return [vocab["<bos>"]] + ids + [vocab["<eos>"]]


def table_size(vocab_size):
    """The smallest size from the vocabulary's on where the photo's ids land past every token."""
    t = vocab_size
    while any(i % t < vocab_size for i in PHOTO_IDS):
        t += 1
    return t


def text_table(tok, queries):
    size = table_size(max(tok["model"]["vocab"].values()) + 1)
    special = {1, 2}
    cols = sorted({i for ids in queries.values() for i in ids} - special)
    counts = np.zeros((len(COLOURS), len(cols)))
    for q, word in enumerate(COLOURS):
        for i in queries[word]:
            if i not in special:
                counts[q, cols.index(i)] += 1
    target = np.zeros((len(COLOURS), OUT))
    for q in range(len(COLOURS)):
        target[q, q] = 1.0
        target[q, TAIL] = 3.0
    rows, _, rank, _ = np.linalg.lstsq(counts, target, rcond=None)
    assert rank == len(COLOURS), "the colour queries' ids are not independent"
    table = np.zeros((size, OUT), np.float32)
    table[cols] = rows.astype(np.float32)
    return size, table


def text_graph(size, table, variant):
    nodes = [
        helper.make_node("Mod", ["input_ids", "table_size"], ["rows_at"]),
        helper.make_node("Gather", ["table", "rows_at"], ["rows"], axis=0),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "axis2"], ["mask3"]),
        helper.make_node("Mul", ["rows", "mask3"], ["masked"]),
        helper.make_node("ReduceSum", ["masked", "axis1"], ["text"], keepdims=0),
    ]
    for f in ["image", "video", "audio"]:
        nodes.append(helper.make_node("ReduceSum", [f + "_features", "axis0"], [f + "_sum"], keepdims=1))
    nodes += [
        helper.make_node("Add", ["image_sum", "video_sum"], ["iv_sum"]),
        helper.make_node("Add", ["iv_sum", "audio_sum"], ["features"]),
        helper.make_node("MatMul", ["features", "widen"], ["features_wide"]),
        helper.make_node("Add", ["text", "features_wide"], ["embedding"]),
    ]
    widen = np.zeros((DIM, OUT), np.float32)
    widen[:, :DIM] = np.eye(DIM, dtype=np.float32)
    inits = [
        numpy_helper.from_array(table, "table"),
        numpy_helper.from_array(widen, "widen"),
        numpy_helper.from_array(np.array([size], np.int64), "table_size"),
        numpy_helper.from_array(np.array([0], np.int64), "axis0"),
        numpy_helper.from_array(np.array([1], np.int64), "axis1"),
        numpy_helper.from_array(np.array([2], np.int64), "axis2"),
    ]
    out_name, out_shape = "sentence_embedding", [1, OUT]
    scale = {"nan": float("nan"), "zeros": 0.0}.get(variant)
    if scale is not None:
        nodes.append(helper.make_node("Mul", ["embedding", "scale"], [out_name]))
        inits.append(numpy_helper.from_array(np.array([scale], np.float32), "scale"))
    elif variant == "short":
        nodes.append(helper.make_node("Slice", ["embedding", "axis0", "hundred", "axis1"], [out_name]))
        inits.append(numpy_helper.from_array(np.array([100], np.int64), "hundred"))
        out_shape = [1, 100]
    elif variant == "ids":
        # What reached the model: the count of ids, the last id and 1, to recover both after the
        # embedder's normalisation.
        nodes += [
            helper.make_node("ReduceSum", ["mask_f", "axis1"], ["count"], keepdims=1),
            helper.make_node("Gather", ["input_ids", "minus_one"], ["last_id"], axis=1),
            helper.make_node("Cast", ["last_id"], ["last_f"], to=TensorProto.FLOAT),
            helper.make_node("Mul", ["embedding", "nothing"], ["silent"]),
            helper.make_node("ReduceSum", ["silent", "axis1"], ["silent_sum"], keepdims=1),
            helper.make_node("Add", ["one", "silent_sum"], ["one_kept"]),
            helper.make_node("Concat", ["count", "last_f", "one_kept"], [out_name], axis=1),
        ]
        inits += [numpy_helper.from_array(np.array([-1], np.int64), "minus_one"),
                  numpy_helper.from_array(np.array([[1.0]], np.float32), "one"),
                  numpy_helper.from_array(np.array([0.0], np.float32), "nothing")]
        out_shape = [1, 3]
    elif variant == "wrong_output":
        nodes.append(helper.make_node("Identity", ["embedding"], ["embeddings"]))
        out_name = "embeddings"
    else:
        nodes.append(helper.make_node("Identity", ["embedding"], [out_name]))
    feature = lambda name, rows: helper.make_tensor_value_info(name, TensorProto.FLOAT, [rows, DIM])
    graph = helper.make_graph(
        nodes, "tiny_search_text",
        [helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "n"]),
         helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, "n"]),
         feature("image_features", "m"), feature("video_features", "v"), feature("audio_features", "a")],
        [helper.make_tensor_value_info(out_name, TensorProto.FLOAT, out_shape)], initializer=inits)
    return finish(graph)


def vision_graph(variant="plain"):
    width = OUT if variant == "wide" else DIM
    project = np.zeros((3, width), np.float32)
    project[:, :3] = np.eye(3, dtype=np.float32)
    c = lambda name, values, dtype=np.int64: numpy_helper.from_array(np.array(values, dtype), name)
    inits = [
        numpy_helper.from_array(project, "project"),
        c("pixel_shape", [PATCHES, PATCH_VALUES // 3, 3]),
        c("pos_shape", [PATCHES, 2]),
        c("zero", 0), c("one", 1), c("minus_one", -1), c("three", 3), c("nine_f", 9.0, np.float32),
        c("cells", MAX_CELLS), c("axis1", [1]), c("axis0", [0]), c("start0", [0]), c("flat", [1]),
    ]
    nodes = [
        # Each patch's mean R, G and B.
        helper.make_node("Reshape", ["pixel_values", "pixel_shape"], ["pixels"]),
        helper.make_node("ReduceMean", ["pixels"], ["patch_rgb"], axes=[1], keepdims=0),
        # Each patch's cell, from its column and row; patches past the photo count for nothing.
        helper.make_node("Reshape", ["pixel_position_ids", "pos_shape"], ["pos"]),
        helper.make_node("Gather", ["pos", "zero"], ["col"], axis=1),
        helper.make_node("Gather", ["pos", "one"], ["row"], axis=1),
        helper.make_node("Equal", ["col", "minus_one"], ["padding"]),
        helper.make_node("Not", ["padding"], ["valid"]),
        helper.make_node("Cast", ["valid"], ["valid_f"], to=TensorProto.FLOAT),
        helper.make_node("ReduceMax", ["col"], ["max_col"], keepdims=0),
        helper.make_node("Add", ["max_col", "one"], ["grid_cols"]),
        helper.make_node("Div", ["grid_cols", "three"], ["cells_per_row"]),
        helper.make_node("Div", ["row", "three"], ["cell_row"]),
        helper.make_node("Div", ["col", "three"], ["cell_col"]),
        helper.make_node("Mul", ["cell_row", "cells_per_row"], ["cell_base"]),
        helper.make_node("Add", ["cell_base", "cell_col"], ["cell"]),
        helper.make_node("Range", ["zero", "cells", "one"], ["cell_ids"]),
        helper.make_node("Unsqueeze", ["cell", "axis1"], ["cell_column"]),
        helper.make_node("Equal", ["cell_column", "cell_ids"], ["member"]),
        helper.make_node("Cast", ["member"], ["member_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["valid_f", "axis1"], ["valid_column"]),
        helper.make_node("Mul", ["member_f", "valid_column"], ["assign"]),
        helper.make_node("Transpose", ["assign"], ["assign_t"], perm=[1, 0]),
        helper.make_node("MatMul", ["assign_t", "patch_rgb"], ["cell_sum"]),
        helper.make_node("Div", ["cell_sum", "nine_f"], ["cell_rgb"]),
        # The first n cells, n = patches / 9.
        helper.make_node("ReduceSum", ["valid_f"], ["patch_count"], keepdims=0),
        helper.make_node("Div", ["patch_count", "nine_f"], ["cells_f"]),
        helper.make_node("Floor", ["cells_f"], ["cells_floor"]),
        helper.make_node("Cast", ["cells_floor"], ["cell_count"], to=TensorProto.INT64),
        helper.make_node("Reshape", ["cell_count", "flat"], ["cell_end"]),
        helper.make_node("Slice", ["cell_rgb", "start0", "cell_end", "axis0"], ["photo_cells"]),
    ]
    rows = "n"
    if variant == "extra":
        # One zero row more than the photo has cells.
        nodes += [helper.make_node("MatMul", ["photo_cells", "project"], ["features"]),
                  helper.make_node("Pad", ["features", "one_more_row"], ["image_features"])]
        inits.append(c("one_more_row", [0, 0, 1, 0]))
        rows = "n_plus_one"
    else:
        nodes.append(helper.make_node("MatMul", ["photo_cells", "project"], ["image_features"]))
    graph = helper.make_graph(
        nodes, "tiny_search_vision",
        [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, PATCHES, PATCH_VALUES]),
         helper.make_tensor_value_info("pixel_position_ids", TensorProto.INT64, [1, PATCHES, 2])],
        [helper.make_tensor_value_info("image_features", TensorProto.FLOAT, [rows, width])], initializer=inits)
    return finish(graph)


def finish(graph):
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 7
    onnx.checker.check_model(m)
    return m


def save(model, graph_path, data_name, graph_size, data_size=None):
    """Writes the graph with its weights in `data_name` beside it (kept inline up to 1 KiB), the
    graph padded to `graph_size` through its doc_string and, when given, the weights file
    extended to `data_size`."""
    convert_model_to_external_data(model, all_tensors_to_one_file=True, location=data_name, size_threshold=1024)
    onnx.save_model(model, graph_path)
    if data_size is not None:
        os.truncate(os.path.join(os.path.dirname(graph_path), data_name), data_size)
    else:
        os.remove(os.path.join(os.path.dirname(graph_path), data_name))
    pad_graph(graph_path, graph_size)


def pad_graph(path, size):
    m = onnx.load(path, load_external_data=False)
    m.doc_string = ""
    for n in range(size - len(m.SerializeToString()), -1, -1):
        m.doc_string = " " * n
        data = m.SerializeToString()
        if len(data) == size:
            break
    assert len(data) == size, (path, len(data), size)
    with open(path, "wb") as f:
        f.write(data)


def pad_text(path, text, size):
    data = text.encode("utf-8")
    assert len(data) <= size
    with open(path, "wb") as f:
        f.write(data + b" " * (size - len(data)))


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def main():
    out = sys.argv[1]
    onnx_dir, variants = os.path.join(out, "model", "onnx"), os.path.join(out, "variants")
    os.makedirs(onnx_dir, exist_ok=True)
    os.makedirs(variants, exist_ok=True)

    tok = gemma_tokenizer()
    queries = {w: encode(tok, PREFIX + w) for w in COLOURS}
    size, table = text_table(tok, queries)

    save(text_graph(size, table, "plain"), os.path.join(onnx_dir, "model_q4.onnx"), "model_q4.onnx_data",
         TEXT_GRAPH, TEXT_DATA)
    save(vision_graph(), os.path.join(onnx_dir, "vision_encoder_q4.onnx"), "vision_encoder_q4.onnx_data",
         VISION_GRAPH, VISION_DATA)
    text = json.dumps(tok, ensure_ascii=False, indent=1)
    pad_text(os.path.join(out, "model", "tokenizer.json"), text, TOKENIZER)

    # The variants share the model's weights file: each names "model_q4.onnx_data" at the same
    # offsets, so it can stand in for the graph alone.
    for variant in ["wrong_output", "nan", "short", "zeros", "ids"]:
        save(text_graph(size, table, variant), os.path.join(variants, "model_q4_%s.onnx" % variant),
             "model_q4.onnx_data", TEXT_GRAPH)
    for variant in ["wide", "extra"]:
        path = os.path.join(variants, "vision_encoder_q4_%s.onnx" % variant)
        onnx.save_model(vision_graph(variant), path)
        pad_graph(path, VISION_GRAPH)
    with open(os.path.join(variants, "model_q4_garbage.onnx"), "wb") as f:
        f.write(np.random.default_rng(38).integers(0, 256, TEXT_GRAPH, dtype=np.uint8).tobytes())
    unsupported = dict(tok, pre_tokenizer={"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True,
                                           "use_regex": True})
    pad_text(os.path.join(variants, "tokenizer_unsupported.json"), json.dumps(unsupported, ensure_ascii=False),
             TOKENIZER)

    digests = {}
    for folder in ["model", "variants"]:
        for root, _, files in os.walk(os.path.join(out, folder)):
            for name in files:
                path = os.path.join(root, name)
                digests[os.path.relpath(path, out)] = sha256(path)
    with open(os.path.join(out, "digests.json"), "w") as f:
        json.dump(digests, f, indent=1, sort_keys=True)
    files = ["onnx/model_q4.onnx", "onnx/model_q4.onnx_data", "onnx/vision_encoder_q4.onnx",
             "onnx/vision_encoder_q4.onnx_data", "tokenizer.json"]
    with open(os.path.join(out, "catalogue.json"), "w") as f:
        json.dump({"embeddinggemma-2-q4@daa72c5": [{"sha256": digests["model/" + n], "urls": []} for n in files]}, f,
                  indent=1)
    with open(os.path.join(out, "queries.json"), "w") as f:
        json.dump(queries, f)


if __name__ == "__main__":
    main()
