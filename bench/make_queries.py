#!/usr/bin/python3
"""Writes 1,000 search queries of 30 words each, a JSON list, for the tokenizer and query
benchmarks: half of the words common photo-search words (accents, CJK and an emoji among them),
half random letters. The same list every run.
Usage: make_queries.py OUT [PREFIX]   (PREFIX goes before every query, as the embedder's template)
"""
import json
import random
import sys

out, prefix = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else ""
rng = random.Random(30)
words = ["golden", "hour", "wedding", "photos", "beach", "sunset", "bride", "groom", "portrait", "garden",
         "church", "night", "snow", "kids", "café", "写真", "📷", "RAW", "dance", "rings"]
letters = "etaoinshrdlcumwfgypbvkjxqz"


def word():
    return rng.choice(words) if rng.random() < 0.5 else "".join(rng.choices(letters, k=rng.randint(2, 9)))


with open(out, "w") as f:
    json.dump([prefix + " ".join(word() for _ in range(30)) for _ in range(1000)], f, ensure_ascii=False)
