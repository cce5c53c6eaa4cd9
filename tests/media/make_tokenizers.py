#!/usr/bin/python3
"""Writes test tokenizer.json files into the folder given as the only argument.

gemma.json is a tiny tokenizer shaped like the search model's: "<pad>" 0, "<eos>" 1, "<bos>" 2,
"<unk>" 3, the 256 byte tokens, "▁" words learnt by a small BPE run, merges as "a b" texts (as pairs in order-merges-first.json), added
tokens of every kind, Replace(" " → "▁"), Split(" ", MergedWithPrevious) and "<bos> $A <eos>".
Beside it: one file per supported component and option (ok-*.json), the same tokenizer with its
keys reordered (order-*.json), and files the tokenizer must refuse (bad-*.json).
"""
import copy
import json
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

SPACE = "\u2581"
CORPUS = [
    "task: search result | query: golden hour wedding photos on the beach at sunset",
    "bride and groom portrait in the garden, soft light",
    "the photographer shot the ceremony and the reception",
    "search photos of the first dance; the cake; the rings",
    "sunset over the sea with boats  and  birds",
    "a black and white photo of the church at night",
    "kids playing in the snow, winter morning",
    "Photos Photo PHOTO photographer's best shots 2024",
]
ALPHABET = (
    [SPACE] + [chr(c) for c in range(ord("a"), ord("z") + 1)] + [chr(c) for c in range(ord("A"), ord("Z") + 1)]
    + list("0123456789") + list(".,:;|!?-'()") + ["é", "日", "本", "\u0301"]
)

vocab = {"<pad>": 0, "<eos>": 1, "<bos>": 2, "<unk>": 3}
for b in range(256):
    vocab["<0x%02X>" % b] = len(vocab)
for ch in ALPHABET:
    vocab.setdefault(ch, len(vocab))

# A small BPE run over the corpus as the search model's pre-tokenizer leaves it: one piece per line.
words = [[c for c in line.replace(" ", SPACE) if c in vocab] for line in CORPUS]
merges = []
for _ in range(220):
    counts = {}
    for w in words:
        for a, b in zip(w, w[1:]):
            counts[(a, b)] = counts.get((a, b), 0) + 1
    if not counts:
        break
    (a, b), n = max(counts.items(), key=lambda kv: (kv[1], kv[0]))
    if n < 2:
        break
    merges.append((a, b))
    vocab.setdefault(a + b, len(vocab))
    for w in words:
        i = 0
        while i < len(w) - 1:
            if w[i] == a and w[i + 1] == b:
                w[i:i + 2] = [a + b]
            i += 1
# Merges whose rank order matters: a lower-ranked pair that wins over a longer chain.
for a, b in [("h", "e"), ("e", "r"), (SPACE, SPACE), (SPACE + SPACE, SPACE)]:
    if (a, b) not in merges:
        merges.append((a, b))
        vocab.setdefault(a + b, len(vocab))


def added(content, special, normalized, single_word=False, lstrip=False, rstrip=False):
    vocab.setdefault(content, len(vocab))
    return {"id": vocab[content], "content": content, "single_word": single_word, "lstrip": lstrip,
            "rstrip": rstrip, "normalized": normalized, "special": special}


ADDED = [added(t, True, False) for t in ["<pad>", "<eos>", "<bos>", "<unk>"]] + [
    added("<start_of_image>", True, False),
    added("golden hour", False, True),
    added("RAW", False, False),
    added("<sep>", True, False, single_word=True),
    added("[img]", True, False, lstrip=True, rstrip=True),
    added("ok", False, True, single_word=True),
    added("\n\n", False, False),
]


def merge_list(as_arrays_from):
    return [[a, b] if i >= as_arrays_from else a + " " + b for i, (a, b) in enumerate(merges)]


def split(pattern, behavior, invert=False):
    return {"type": "Split", "pattern": {"String": pattern}, "behavior": behavior, "invert": invert}


def template(*names, specials=None):
    single = [{"Sequence": {"id": "A", "type_id": 0}} if n == "$A" else {"SpecialToken": {"id": n, "type_id": 0}}
              for n in names]
    specials = specials or {n: [vocab[n]] for n in names if n != "$A"}
    return {"type": "TemplateProcessing", "single": single,
            "pair": single + [{"Sequence": {"id": "B", "type_id": 1}}],
            "special_tokens": {n: {"id": n, "ids": ids, "tokens": [n] * len(ids)} for n, ids in specials.items()}}


REPLACE = {"type": "Replace", "pattern": {"String": " "}, "content": SPACE}
GEMMA = {
    "version": "1.0",
    "truncation": None,
    "padding": None,
    "added_tokens": ADDED,
    "normalizer": REPLACE,
    "pre_tokenizer": split(" ", "MergedWithPrevious"),
    "post_processor": template("<bos>", "$A", "<eos>"),
    "decoder": {"type": "Sequence", "decoders": [{"type": "Replace", "pattern": {"String": SPACE}, "content": " "},
                                                 {"type": "ByteFallback"}, {"type": "Fuse"}]},
    "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>", "continuing_subword_prefix": None,
              "end_of_word_suffix": None, "fuse_unk": True, "byte_fallback": True, "ignore_merges": False,
              "vocab": vocab, "merges": merge_list(len(merges))},
}


def write(name, doc):
    with open(os.path.join(out, name), "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, indent=1)


def variant(name, **changes):
    doc = copy.deepcopy(GEMMA)
    for key, value in changes.items():
        if key in doc["model"] and key not in doc:
            doc["model"][key] = value
        else:
            doc[key] = value
    write(name, doc)
    return doc


write("gemma.json", GEMMA)

# The same tokenizer with "merges" before "vocab" and every merge as a pair, model first.
reordered = {"model": {k: GEMMA["model"][k] for k in ["merges", "type", "unk_token", "fuse_unk", "byte_fallback",
                                                      "vocab", "dropout", "ignore_merges"]}}
reordered["model"]["merges"] = merge_list(0)
for k in ["post_processor", "pre_tokenizer", "normalizer", "added_tokens", "padding", "truncation", "version"]:
    reordered[k] = GEMMA[k]
write("order-merges-first.json", reordered)

# Normalizers.
variant("ok-prepend.json", normalizer={"type": "Sequence", "normalizers": [{"type": "Prepend", "prepend": SPACE}, REPLACE]},
        pre_tokenizer=None)
variant("ok-nfc.json", normalizer={"type": "Sequence", "normalizers": [{"type": "NFC"}, REPLACE]})
variant("ok-nfkc.json", normalizer={"type": "Sequence", "normalizers": [{"type": "NFKC"}, REPLACE]})
variant("ok-lowercase.json", normalizer={"type": "Sequence", "normalizers": [{"type": "Lowercase"}, REPLACE]})
variant("ok-no-normalizer.json", normalizer=None)
# Pre-tokenizers: every split behaviour on the replaced blanks, and inverted.
for behavior in ["Removed", "Isolated", "MergedWithPrevious", "MergedWithNext", "Contiguous"]:
    variant("ok-split-%s.json" % behavior.lower(), pre_tokenizer=split(SPACE, behavior))
    variant("ok-split-%s-invert.json" % behavior.lower(), pre_tokenizer=split("o", behavior, invert=True))
variant("ok-split-sequence.json", pre_tokenizer={"type": "Sequence", "pretokenizers": [
    split(",", "Isolated"), split(SPACE, "MergedWithNext")]})
variant("ok-metaspace-always.json", normalizer=None,
        pre_tokenizer={"type": "Metaspace", "replacement": SPACE, "prepend_scheme": "always", "split": True})
variant("ok-metaspace-first.json", normalizer=None, pre_tokenizer={"type": "Sequence", "pretokenizers": [
    split(",", "Isolated"), {"type": "Metaspace", "replacement": SPACE, "prepend_scheme": "first", "split": True}]})
variant("ok-metaspace-first-removed.json", normalizer={"type": "Replace", "pattern": {"String": "-"}, "content": ""},
        pre_tokenizer={"type": "Metaspace", "replacement": SPACE, "prepend_scheme": "first", "split": True})
variant("ok-metaspace-never.json", normalizer=None,
        pre_tokenizer={"type": "Metaspace", "replacement": SPACE, "prepend_scheme": "never", "split": False})
variant("ok-metaspace-legacy.json", normalizer=None,
        pre_tokenizer={"type": "Metaspace", "replacement": SPACE, "add_prefix_space": True})
variant("ok-no-pre-tokenizer.json", pre_tokenizer=None)
# The model's options.
variant("ok-no-byte-fallback.json", byte_fallback=False)
variant("ok-no-fuse-unk.json", byte_fallback=False, fuse_unk=False)
variant("ok-no-unk.json", byte_fallback=False, unk_token=None)
partial = copy.deepcopy(vocab)
for b in range(0xE0, 0x100):
    del partial["<0x%02X>" % b]
variant("ok-partial-bytes.json", vocab=partial)
whole_words = copy.deepcopy(vocab)
for w in [SPACE + "photos", SPACE + "wedding", SPACE + "beach", "golden"]:
    whole_words.setdefault(w, len(whole_words))
variant("ok-ignore-merges.json", vocab=whole_words, ignore_merges=True, pre_tokenizer=split(SPACE, "MergedWithNext"))
variant("ok-merges-kept.json", vocab=whole_words, pre_tokenizer=split(SPACE, "MergedWithNext"))
# Added tokens: one outside the vocabulary, numbered after it.
outside = copy.deepcopy(ADDED) + [{"id": len(vocab), "content": "<extra>", "single_word": False, "lstrip": False,
                                   "rstrip": False, "normalized": False, "special": True}]
variant("ok-added-outside.json", added_tokens=outside)
# Post-processor, truncation and padding.
variant("ok-no-post-processor.json", post_processor=None)
variant("ok-template-multi.json", post_processor=template("<bos>", "<bos>", "$A", "<sep2>",
                                                          specials={"<bos>": [2], "<sep2>": [1, 0]}))
TRUNC = {"direction": "Right", "max_length": 8, "strategy": "LongestFirst", "stride": 0}
variant("ok-truncate-right.json", truncation=TRUNC)
variant("ok-truncate-left.json", truncation=dict(TRUNC, direction="Left", strategy="OnlyFirst", max_length=5))
variant("ok-truncate-tight.json", truncation=dict(TRUNC, max_length=2))
PAD = {"strategy": {"Fixed": 24}, "direction": "Right", "pad_to_multiple_of": None, "pad_id": 0, "pad_type_id": 0,
       "pad_token": "<pad>"}
variant("ok-pad-fixed.json", padding=PAD)
variant("ok-pad-multiple-left.json", padding=dict(PAD, strategy="BatchLongest", direction="Left", pad_to_multiple_of=8))
variant("ok-truncate-pad.json", truncation=dict(TRUNC, max_length=12), padding=dict(PAD, strategy={"Fixed": 16}))

# Refused: unsupported components and options, and broken files.
variant("bad-regex-split.json", pre_tokenizer={"type": "Split", "pattern": {"Regex": "\\s+"}, "behavior": "Removed",
                                               "invert": False})
variant("bad-regex-replace.json", normalizer={"type": "Replace", "pattern": {"Regex": " +"}, "content": SPACE})
variant("bad-bytelevel.json", pre_tokenizer={"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True,
                                             "use_regex": True})
variant("bad-whitespace.json", pre_tokenizer={"type": "Sequence", "pretokenizers": [{"type": "WhitespaceSplit"}]})
variant("bad-nfd.json", normalizer={"type": "Sequence", "normalizers": [{"type": "NFC"}, {"type": "NFD"}]})
variant("bad-strip.json", normalizer={"type": "Strip", "strip_left": True, "strip_right": True})
variant("bad-roberta.json", post_processor={"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0],
                                            "trim_offsets": True, "add_prefix_space": True})
variant("bad-wordpiece.json", model={"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                                     "max_input_chars_per_word": 100, "vocab": {"[UNK]": 0, "a": 1}})
variant("bad-unigram.json", model={"type": "Unigram", "unk_id": 0, "vocab": [["<unk>", 0.0], ["a", -1.0]],
                                   "byte_fallback": False})
variant("bad-dropout.json", dropout=0.1)
variant("bad-prefix.json", continuing_subword_prefix="##")
variant("bad-suffix.json", end_of_word_suffix="</w>")
variant("bad-merge.json", merges=merge_list(len(merges)) + ["q zq"])
with open(os.path.join(out, "gemma.json"), "rb") as f:
    whole = f.read()
with open(os.path.join(out, "bad-truncated.json"), "wb") as f:
    f.write(whole[: len(whole) // 2])
with open(os.path.join(out, "bad-not-utf8.json"), "wb") as f:
    f.write(whole.replace('"<0xFF>"'.encode(), b'"<0x\xff>"', 1))
