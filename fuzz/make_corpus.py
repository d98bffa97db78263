#!/usr/bin/env python3
"""Writes the seed corpus: small archives that reach each branch of the conversion.

Run it again after changing the list; the files are committed. Inputs that a
campaign added (those that reached new code) keep libFuzzer's hash names.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import level1 as L  # noqa: E402

data = bytes(range(40))

SEEDS = {
    "empty": b"",
    "end-marker": b"\0",
    "one-member": L.archive(L.member(b"README.TXT", data)),
    "two-members-lh0": L.archive(L.member(b"A.TXT", b"a" * 7, method=b"-lh0-"), L.member(b"B.BIN", data)),
    "header-crc": L.archive(L.member_with_crc(b"GPL-2", data)),
    "padded-header": L.archive(L.member(b"PAD.TXT", data, header_size=25 + 7 + 3, tail=b"\1\2\0")),
    "chain-40-41": L.archive(L.member(b"X.TXT", data, ext_size=5,
                                      ext=L.ext_header(0x40, b"\x20\0", 6) + L.ext_header(0x41, b"abc", 0))),
    "chain-01-02": L.archive(L.member(b"", data, ext_size=8, method=b"-lhd-",
                                      ext=L.ext_header(0x01, b"NAME\0"[:5], 8) + L.ext_header(0x02, b"DIR\xff\0", 0))),
    "chain-size-2": L.archive(L.member(b"S.TXT", data, ext_size=2, ext=b"\0\0")),
    "chain-past-size": L.archive(L.member(b"P.TXT", b"", ext_size=200, ext=L.ext_header(0x00, b"\0\0", 0))),
    "negative-size": L.archive(L.member(b"N.TXT", data, comp_size=-1)),
    "huge-size": L.archive(L.member(b"H.TXT", data, comp_size=0x7FFFFFFF)),
    "short-header-size": L.archive(L.member(b"SHORT.TXT", data, header_size=20)),
    "junk-after-end": L.archive(L.member(b"J.TXT", data)) + b"junk" + L.member(b"AFTER.TXT"),
    "latin1-sjis-name": L.archive(L.member(b"\xc9T\xc9 \x83\x41\x83\x5a.TXT", data, method=b"-LH5-")),
    "level0-unix": L.archive(L.level0_area_member(b"UNIX.TXT", data, area=L.unix_area(), attr=0x21)),
    "level0-os9-pmarc": L.archive(L.level0_area_member(b"NINE.TXT", data, area=L.os9_area()),
                                  L.level0_area_member(b"PM.TXT", data, method=b"-pm2-", area=b"a comment")),
    "level2-after-level1": L.archive(L.member(b"ONE.TXT", data),
                                     L.level2_parts_member(data, exts=((0x01, b"TWO.TXT"), (0x02, b"DIR\xff")))),
    "level2-osk-padding": L.archive(L.level2_parts_member(data, os_id=b"K", header_crc=None),
                                    L.level2_parts_member(data, padding=b"\0", header_crc="last")),
    "level2-header-256": L.archive(L.level2_parts_member(data, exts=((0x01, b"N" * 222),))),
    "level2-0x42-no-end": L.level2_parts_member(data, exts=((0x01, b"S.TXT"), (0x42, bytes(16)))),
    "level3": L.archive(L.level3_member(data, exts=((0x01, b"THREE.TXT"), (0x54, b"\0\0\0\x60")))),
}

for name, blob in SEEDS.items():
    with open(os.path.join(HERE, "corpus", name + ".lzh"), "wb") as f:
        f.write(blob)
