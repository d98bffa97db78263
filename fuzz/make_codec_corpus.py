#!/usr/bin/env python3
"""Writes the codec fuzz target's seeds into fuzz/codec_corpus: for each
method a small stream of its own form (method byte, 3-byte original size,
stream), made here by hand."""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
METHODS = ["stored", "lh1", "lh4", "lh5", "lh6", "lh7", "lhx", "lzs", "lz5", "pm1", "pm2"]


def bits(fields):
    s = "".join(format(v, f"0{w}b") if w else "" for v, w in fields)
    s += "0" * (-len(s) % 8)
    return bytes(int(s[i:i + 8], 2) for i in range(0, len(s), 8))


def seed(method, size, stream):
    return bytes([METHODS.index(method)]) + size.to_bytes(3, "little") + stream


def literal_only(data, position_bits):
    # One block: a pre-code of the one symbol 10 (length 8) for 256 literals.
    return bits([(len(data), 16), (0, 5), (10, 5), (256, 9), (0, position_bits), (0, position_bits)]
                + [(b, 8) for b in data])


def main():
    rng = random.Random(28)
    text = b"the member archive header of level a and data " * 4
    seeds = {
        "stored": seed("stored", len(text), text),
        "lh5-literals": seed("lh5", len(text), literal_only(text, 4)),
        "lh7-literals": seed("lh7", len(text), literal_only(text, 5)),
        "lhx-literals": seed("lhx", len(text), literal_only(text, 5)),
        "lzs-literals": seed("lzs", 21, bits([f for b in text[:16] for f in ((1, 1), (b, 8))]
                                             + [(0, 1), (2031, 11), (3, 4)])),
        "lz5-literals": seed("lz5", 8, bytes([0xFF]) + text[:8]),
        "lh1-random": seed("lh1", 64, bytes(rng.getrandbits(8) for _ in range(80))),
        "pm1-random": seed("pm1", 64, bytes(rng.getrandbits(8) for _ in range(80))),
        "pm2-random": seed("pm2", 64, bytes(rng.getrandbits(8) for _ in range(80))),
    }
    folder = os.path.join(HERE, "codec_corpus")
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
