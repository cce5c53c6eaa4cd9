#!/usr/bin/python3
"""Writes big.json into the folder given as the only argument: a synthetic tokenizer.json the size of
the search model's (262,000 vocabulary entries, 500,000 merges, 6,000 added tokens, exactly
32,170,510 bytes), shaped like the tiny gemma.json of make_tokenizers.py, for the full-size load
check and the benchmark.
"""
import json
import os
import random
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
SPACE = "\u2581"
VOCAB_SIZE = 262_000
MERGES = 500_000
ADDED = 6_000
FILE_SIZE = 32_170_510

rng = random.Random(262)
letters = "etaoinshrdlcumwfgypbvkjxqz"
weights = [12, 9, 8, 7, 7, 6, 6, 6, 5, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, 1.5, 1, 0.8, 0.2, 0.2, 0.1, 0.1]
alphabet = [SPACE] + list(letters) + list(letters.upper()) + list("0123456789.,:;|!?-'()") + ["é", "日", "本", "写", "真"]

vocab = {"<pad>": 0, "<eos>": 1, "<bos>": 2, "<unk>": 3}
for b in range(256):
    vocab["<0x%02X>" % b] = len(vocab)
for ch in alphabet:
    vocab.setdefault(ch, len(vocab))

# Every substring of a token is a token too, so every split of a token is a valid merge.
def add_word(word):
    for n in range(2, len(word) + 1):
        for i in range(len(word) - n + 1):
            if len(vocab) >= VOCAB_SIZE - ADDED + 4:
                return
            vocab.setdefault(word[i:i + n], len(vocab))

for seed in ["task:", "search", "result", "query:", "golden", "hour", "wedding", "photos", "beach", "sunset"]:
    add_word(SPACE + seed)
while len(vocab) < VOCAB_SIZE - ADDED + 4:
    n = rng.randint(3, 9)
    add_word(SPACE + "".join(rng.choices(letters, weights, k=n)))

# Merges: shorter results rank first, each token contributing its splits.
tokens = sorted((t for t in vocab if len(t) >= 2 and not t.startswith("<")), key=lambda t: (len(t), vocab[t]))
merges = []
for split_at in [1, -1, 2, -2, 3]:
    for t in tokens:
        k = split_at if split_at > 0 else len(t) + split_at
        if 0 < k < len(t) and (split_at > 0 or k != abs(split_at) or len(t) != 2 * abs(split_at)):
            merges.append((t[:k], t[k:]))
        if len(merges) >= MERGES:
            break
    if len(merges) >= MERGES:
        break
seen = set()
merges = [m for m in merges if not (m in seen or seen.add(m))][:MERGES]
merges.sort(key=lambda m: (len(m[0]) + len(m[1]), vocab[m[0] + m[1]]))
assert len(merges) == MERGES, len(merges)

added = [{"id": vocab[t], "content": t, "single_word": False, "lstrip": False, "rstrip": False,
          "normalized": False, "special": True} for t in ["<pad>", "<eos>", "<bos>", "<unk>"]]
for i in range(ADDED - 4):
    content = "<unused%d>" % i if i % 3 else "[photo_%d]" % i
    vocab[content] = len(vocab)
    added.append({"id": vocab[content], "content": content, "single_word": False, "lstrip": False,
                  "rstrip": False, "normalized": i % 2 == 0, "special": i % 3 != 0})
assert len(vocab) == VOCAB_SIZE, len(vocab)

doc = {
    "version": "1.0",
    "truncation": None,
    "padding": None,
    "added_tokens": added,
    "normalizer": {"type": "Replace", "pattern": {"String": " "}, "content": SPACE},
    "pre_tokenizer": {"type": "Split", "pattern": {"String": " "}, "behavior": "MergedWithPrevious", "invert": False},
    "post_processor": {"type": "TemplateProcessing",
                       "single": [{"SpecialToken": {"id": "<bos>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                                  {"SpecialToken": {"id": "<eos>", "type_id": 0}}],
                       "pair": [{"SpecialToken": {"id": "<bos>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                                {"SpecialToken": {"id": "<eos>", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}}],
                       "special_tokens": {"<bos>": {"id": "<bos>", "ids": [2], "tokens": ["<bos>"]},
                                          "<eos>": {"id": "<eos>", "ids": [1], "tokens": ["<eos>"]}}},
    "decoder": None,
    "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>", "continuing_subword_prefix": None,
              "end_of_word_suffix": None, "fuse_unk": True, "byte_fallback": True, "ignore_merges": False,
              "vocab": vocab, "merges": [list(m) for m in merges]},
}
text = json.dumps(doc, ensure_ascii=False, indent=2).encode("utf-8")
if len(text) > FILE_SIZE:
    text = json.dumps(doc, ensure_ascii=False, indent=1).encode("utf-8")
assert len(text) <= FILE_SIZE, len(text)
# Blanks before the closing brace bring it to the exact size.
text = text[:-1] + b" " * (FILE_SIZE - len(text)) + b"}"
with open(os.path.join(out, "big.json"), "wb") as f:
    f.write(text)
