"""Archives made here for the interop judges: jlha's own of header levels 0, 1
and 2 (a0, a1, a2), and builder-made ones with the layouts and quirks of other
archivers, every data CRC right so that the readers can check the data.

    constructed.py FOLDER    writes them into FOLDER (to look at them)
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import level1 as L  # noqa: E402
import readers as R  # noqa: E402

TEXT = b"".join(b"Line %04d of a text that packs well.\r\n" % i for i in range(600))
NOISE = random.Random(17).randbytes(70000)

# A tree as a modder packs it: capitals, a folder, an empty file, a Latin-1 name.
TREE = {
    b"README.TXT": b"Read me first.\r\n",
    b"DATA/MAP01.BIN": NOISE[:5000],
    b"DATA/TEXT.TXT": TEXT,
    b"EMPTY.DAT": b"",
    b"\xc9T\xc9.TXT": b"summer\n",
    b"Mixed.Case": NOISE[5000:],
}


def jlha_archives():
    """{name: bytes} of jlha a0 / a1 / a2, compressed (-lh5-) and stored (z)."""
    made = {}
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, "tree")
        for name, data in TREE.items():
            path = os.path.join(os.fsencode(tree), name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        for level in (0, 1, 2):
            for flags, label in (("", "lh5"), ("z", "lh0")):
                target = os.path.join(work, f"jlha_a{level}{flags}.lzh")
                names = sorted(os.fsdecode(n.split(b"/")[0]) for n in TREE)
                subprocess.run(["jlha", f"a{level}{flags}q", target] + sorted(set(names)), cwd=tree,
                               capture_output=True, env=R.ENV, timeout=R.TOOL_TIMEOUT, check=True)
                with open(target, "rb") as f:
                    made[f"jlha_a{level}_{label}.lzh"] = f.read()
    return made


D1, D2, D3 = TEXT[:3000], NOISE[:1000], b"tiny\n"
U = b"U"


def l2(name, data, **fields):
    exts = fields.pop("exts", ((0x01, name),))
    return L.level2_parts_member(data, exts=exts, **fields)


def l3(name, data, **fields):
    exts = fields.pop("exts", ((0x01, name),))
    return L.level3_member(data, exts=exts, **fields)


def l1(name, data, **fields):
    return L.member_with_crc(name, data, method=b"-lh0-", crc=L.crc16(data), orig_size=len(data), **fields)


def l0(name, data, **fields):
    return L.level0_area_member(name, data, **fields)


def built_archives():
    """{name: bytes} of archives laid out by the builders."""
    A = L.archive
    # A name that makes the total header size 256: its low byte 0.
    name_256 = b"N" * (256 - 26 - 5 - 3)
    return {
        "built_h2_plain.lzh": A(l2(b"PLAIN.TXT", D1), l2(b"NOISE.BIN", D2)),
        "built_h2_crc_last.lzh": A(l2(b"LAST.TXT", D1, header_crc="last")),
        "built_h2_no_crc.lzh": A(l2(b"NOCRC.TXT", D1, header_crc=None)),
        "built_h2_dir_and_attr.lzh": A(l2(b"FILE.TXT", D1, exts=((0x02, b"SUB\xffDIR\xff"), (0x01, b"FILE.TXT"),
                                                                 (0x40, b"\x21\0")))),
        "built_h2_two_names.lzh": A(l2(b"", D3, exts=((0x01, b"FIRST.TXT"), (0x01, b"SECOND.TXT")))),
        "built_h2_unix_headers.lzh": A(l2(b"UNIX.TXT", D1, exts=((0x01, b"UNIX.TXT"), (0x50, b"\xa4\x81"),
                                                                 (0x51, b"\x64\0\xe8\x03"),
                                                                 (0x54, struct.pack("<I", 0x60000000))))),
        "built_h2_sizes_0x42.lzh": A(l2(b"BIG42.TXT", D1, exts=((0x01, b"BIG42.TXT"),
                                                                (0x42, struct.pack("<QQ", len(D1), len(D1)))))),
        "built_h2_padding.lzh": A(l2(b"PAD.TXT", D1, padding=b"\0"), l2(b"NEXT.TXT", D3)),
        "built_h2_osk.lzh": A(l2(b"OSK.TXT", D1, os_id=b"K", header_crc=None)),
        "built_h2_header_256.lzh": A(l2(name_256, D3), l2(b"AFTER.TXT", D1)),
        "built_h2_before_1980.lzh": A(l2(b"OLD.TXT", D3, unix_time=100)),
        "built_h2_no_end_marker.lzh": A(l2(b"ONE.TXT", D1), l2(b"TWO.TXT", D3), end=b""),
        "built_h3_plain.lzh": A(l3(b"THREE.TXT", D1), l3(b"NOISE.BIN", D2)),
        "built_h3_padding.lzh": A(l3(b"PAD3.TXT", D1, padding=b"\0\0\0\0")),
        "built_h0_unix.lzh": A(l0(b"UNIX.TXT", D1, area=L.unix_area())),
        "built_h0_osk.lzh": A(l0(b"OSK.TXT", D1, area=L.unix_area(b"K"))),
        "built_h0_os9.lzh": A(l0(b"OS9.TXT", D1, area=L.os9_area())),
        "built_h0_attr_0x21.lzh": A(l0(b"RO.TXT", D1, attr=0x21)),
        "built_h0_backslash_dir.lzh": A(l0(b"DIR\\SUB.TXT", D1)),
        # A folder in a level-0 name, as modders' DOS archivers wrote it.
        "built_h0_folders.lzh": A(l0(b"SubDir\\Data.BIN", D2), l0(b"A/B\\C.TXT", D1), l0(b"TOP.TXT", D3),
                                  l0(b"DATA\\UNIX.TXT", D3, area=L.unix_area()), l0(b"RO\\RO.TXT", D3, attr=0x21)),
        "built_h0_no_end_marker.lzh": A(l0(b"ONE.TXT", D1), l0(b"TWO.TXT", D3), end=b""),
        "built_mixed_levels.lzh": A(l1(b"ONE.TXT", D3, os_id=ord("U")), l0(b"ZERO.TXT", D1, area=L.unix_area()),
                                    l2(b"TWO.TXT", D2), l3(b"THREE.TXT", D3), l1(b"LAST.TXT", D1)),
    }


def archives():
    return {**jlha_archives(), **built_archives()}


if __name__ == "__main__":
    os.makedirs(sys.argv[1], exist_ok=True)
    for file_name, blob in archives().items():
        with open(os.path.join(sys.argv[1], file_name), "wb") as f:
            f.write(blob)
