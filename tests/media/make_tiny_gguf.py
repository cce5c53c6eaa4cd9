#!/usr/bin/python3
"""Makes a tiny random language model and a tiny image projector for it, both GGUF, for tests that
start the real llama-server. The model: llama architecture, one layer, 64 wide, with the tokenizer of
a vocabulary-only GGUF. The projector: a LLaVA-style ("mlp") vision encoder of one layer over 32x32
images in 16x16 patches, projecting to the model's width. The weights are random and the answers
meaningless; what matters is that the server loads both and answers.

usage: make_tiny_gguf.py GGUF_PY_DIR VOCAB_GGUF OUT_MODEL OUT_PROJECTOR
"""
import sys

import numpy as np

sys.path.insert(0, sys.argv[1])
from gguf import GGUFReader, GGUFValueType, GGUFWriter  # noqa: E402

vocab, out_model, out_projector = sys.argv[2], sys.argv[3], sys.argv[4]
rng = np.random.default_rng(0)
N_EMBD, N_HEAD, N_FF, N_LAYER = 64, 2, 128, 1


def rand(*shape):
    return (rng.standard_normal(shape) * 0.02).astype(np.float32)


def ones(n):
    return np.ones(n, np.float32)


def zeros(n):
    return np.zeros(n, np.float32)


# The language model.
r = GGUFReader(vocab)
w = GGUFWriter(out_model, "llama")
w.add_context_length(512)
w.add_embedding_length(N_EMBD)
w.add_block_count(N_LAYER)
w.add_feed_forward_length(N_FF)
w.add_head_count(N_HEAD)
w.add_head_count_kv(N_HEAD)
w.add_layer_norm_rms_eps(1e-5)
w.add_rope_dimension_count(N_EMBD // N_HEAD)
w.add_file_type(0)
n_vocab = 0
for name, field in r.fields.items():
    if not name.startswith("tokenizer."):
        continue
    vt = field.types[0]
    val = field.contents()
    if vt == GGUFValueType.ARRAY:
        w.add_key_value(name, val, vt, sub_type=field.types[-1])
    else:
        w.add_key_value(name, val, vt)
    if name == "tokenizer.ggml.tokens":
        n_vocab = len(val)
w.add_tensor("token_embd.weight", rand(n_vocab, N_EMBD))
w.add_tensor("output_norm.weight", ones(N_EMBD))
for i in range(N_LAYER):
    w.add_tensor(f"blk.{i}.attn_norm.weight", ones(N_EMBD))
    for p in ("q", "k", "v", "output"):
        w.add_tensor(f"blk.{i}.attn_{p}.weight", rand(N_EMBD, N_EMBD))
    w.add_tensor(f"blk.{i}.ffn_norm.weight", ones(N_EMBD))
    w.add_tensor(f"blk.{i}.ffn_gate.weight", rand(N_FF, N_EMBD))
    w.add_tensor(f"blk.{i}.ffn_up.weight", rand(N_FF, N_EMBD))
    w.add_tensor(f"blk.{i}.ffn_down.weight", rand(N_EMBD, N_FF))
w.write_header_to_file()
w.write_kv_data_to_file()
w.write_tensors_to_file()
w.close()

# The projector. numpy shapes are the reverse of ggml's.
V_EMBD, V_HEAD, V_FF, IMAGE, PATCH = 32, 2, 64, 32, 16
n_patches = (IMAGE // PATCH) ** 2
p = GGUFWriter(out_projector, "clip")
p.add_bool("clip.has_vision_encoder", True)
p.add_string("clip.projector_type", "mlp")
p.add_bool("clip.use_gelu", True)
p.add_uint32("clip.vision.embedding_length", V_EMBD)
p.add_uint32("clip.vision.attention.head_count", V_HEAD)
p.add_uint32("clip.vision.feed_forward_length", V_FF)
p.add_uint32("clip.vision.block_count", 1)
p.add_uint32("clip.vision.projection_dim", N_EMBD)
p.add_float32("clip.vision.attention.layer_norm_epsilon", 1e-6)
p.add_uint32("clip.vision.image_size", IMAGE)
p.add_uint32("clip.vision.patch_size", PATCH)
p.add_array("clip.vision.image_mean", [0.5, 0.5, 0.5])
p.add_array("clip.vision.image_std", [0.5, 0.5, 0.5])
p.add_file_type(0)
p.add_tensor("v.patch_embd.weight", rand(V_EMBD, 3, PATCH, PATCH))
p.add_tensor("v.patch_embd.bias", zeros(V_EMBD))
p.add_tensor("v.position_embd.weight", rand(n_patches, V_EMBD))
p.add_tensor("v.pre_ln.weight", ones(V_EMBD))
p.add_tensor("v.pre_ln.bias", zeros(V_EMBD))
for name in ("attn_q", "attn_k", "attn_v", "attn_out"):
    p.add_tensor(f"v.blk.0.{name}.weight", rand(V_EMBD, V_EMBD))
    p.add_tensor(f"v.blk.0.{name}.bias", zeros(V_EMBD))
for name in ("ln1", "ln2"):
    p.add_tensor(f"v.blk.0.{name}.weight", ones(V_EMBD))
    p.add_tensor(f"v.blk.0.{name}.bias", zeros(V_EMBD))
p.add_tensor("v.blk.0.ffn_up.weight", rand(V_FF, V_EMBD))
p.add_tensor("v.blk.0.ffn_up.bias", zeros(V_FF))
p.add_tensor("v.blk.0.ffn_down.weight", rand(V_EMBD, V_FF))
p.add_tensor("v.blk.0.ffn_down.bias", zeros(V_EMBD))
p.add_tensor("mm.0.weight", rand(N_EMBD, V_EMBD))
p.add_tensor("mm.0.bias", zeros(N_EMBD))
p.add_tensor("mm.2.weight", rand(N_EMBD, N_EMBD))
p.add_tensor("mm.2.bias", zeros(N_EMBD))
p.write_header_to_file()
p.write_kv_data_to_file()
p.write_tensors_to_file()
p.close()
