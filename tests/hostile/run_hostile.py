#!/usr/bin/env python3
"""Hostile and unusual archives, and properties over seeded random archives.

    run_hostile.py --program PATH [--exec-prefix CMD] [--timeout S] [--seeds N] [--only table|random]

Table: every constructed archive goes through both passes, each under a time
bound, and must end with its exit status and error text, with no crash and no
sanitizer report. This table is where the damaged-archive cases say what every
file holds afterwards, byte for byte; their transcripts are in
tests/e2e/cases.json, the chunk-level detail of a cut member in
tests/unit/convert_test.cpp.

The source of a copy must stay byte-identical. The in-place result must differ
from the source only in the first k members, each of them fully converted. The
copy runs twice: onto an older file and onto a name that did not exist.
Afterwards the older file must hold exactly those members converted and the end
marker when the run succeeded, and its old bytes when it failed; the new name
must hold the same converted members, or be absent. No other file may be left
(no scratch file either). "Fully converted" is worked out here from the bytes:
the name lower-cased (A-Z and the Latin-1 capitals), the header checksum summed
again, and the CRC of a type-0x00 extended header recomputed when the chain is
well formed. A member of level 0, 2 or 3 converts to the level-1 member that
level1.level1_form works out; in place its first one turns the run into a
rewrite that gives the copy's bytes, or, failing, changes nothing from there on.

Random: for seeded random well-formed archives, the copy ends right after the
source's end marker, converting a converted archive changes no byte, the names
come out lower-cased, and bsdtar accepts every result.

Every run of both is also judged by the rules of tests/support/rules.py (only
headers change in place, a rewrite walks as level 1 with the source's member
data in order, the copy equals the in-place result).
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "interop"))
import harness  # noqa: E402
import level1 as L  # noqa: E402
import readers as R  # noqa: E402
import rules  # noqa: E402

ERRORS = {"ok": b"", "read": b"Error reading from stream", "write": b"Error writing to stream",
          "empty": b"Error reading from stream\nThe file is empty: it is no LHA archive.",
          "no header": b"Error reading from stream\nIt is not an LHA archive: its first bytes are no LHA header."}
# The line an in-place run adds to its error once it has converted a header
# (which headers, the end-to-end cases and the unit tests pin down).
LEFT_CONVERTED = (b"\nThe headers before that point were converted and stay so; the rest of the archive is as it "
                  b"was. Once the cause is put right, run lzhdat on it again to convert the rest.")
# What ends a fatal message on Linux, where these runs are made.
FATAL_END = b"\n"
ERRORS.update({f"level {n}": b"Unsupported header level %d: the archive needs level-1 headers" % n
               for n in range(4, 256)})
# A member of level 0, 2 or 3 that no level-1 DAT can hold, or whose sizes
# point outside the archive: refused before anything of it is shown or written.
ERRORS.update({
    "header past the end": b"Damaged archive: a header runs past the end of the archive",
    "data past the end": b"Damaged archive: a member's data runs past the end of the archive",
    "header too short": b"Damaged archive: a header is too short for its own fields",
    "extended header past its header": b"Damaged archive: an extended header runs past the end of its header",
})
ERRORS.update({f"name {n}": b"Cannot convert: a member name of %d bytes is too long for a level-1 header "
                            b"(at most 230)" % n for n in (231, 232, 233, 1000)})
ERRORS.update({f"extended header {n}": b"Cannot convert: an extended header of %d bytes is too long for a "
                                       b"level-1 header, where it takes %d (at most 65535)" % (n, n - 2)
               for n in (65538, 0x7FFFFFFF)})
ERRORS.update({f"size fields {n}": b"Damaged archive: a level-3 header gives its size fields %d bytes, not 4" % n
               for n in (2, 8, 0xAB22)})
ERRORS["level-3 header past 1 MiB"] = (b"Cannot convert: a level-3 header of 1048577 bytes is longer than lzhdat "
                                       b"converts (at most 1048576)")


# ---- What a fully converted member looks like -----------------------------

def converted_members(data, count):
    """[(level, bytes)] of the first count members, of any level, converted:
    levels 0, 2 and 3 as level-1 members."""
    members, offset = [], 0
    while len(members) < count:
        level = data[offset + 20]
        if level == 1:
            members.append((1, L.converted_level1(data, offset)))
            offset += data[offset] + 2 + struct.unpack_from("<i", data, offset + 7)[0]
        else:
            member, offset = L.level1_form(data, offset)
            members.append((level, member))
    return members


def converted_where_they_stand(data, count):
    """data with its first count members, all of level 1, converted in place."""
    want, offset = bytearray(data), 0
    for _ in range(count):
        member = L.converted_level1(data, offset)
        want[offset:offset + len(member)] = member
        offset += data[offset] + 2 + struct.unpack_from("<i", data, offset + 7)[0]
    return bytes(want)


# ---- The table -------------------------------------------------------------

@dataclass
class Case:
    name: str
    archive: bytes
    in_place: tuple          # (result, members converted): result is a key of ERRORS
    copy: tuple = None       # same as in_place when None
    shows: bytes = b""       # must appear in standard output of both passes
    hides: bytes = None      # must not appear in it: a refused member shows nothing
    bsdtar_judges: bool = True


D = b"hello, world\n" * 3
M, A, X = L.member, L.archive, L.ext_header


def crc_chain(base, chain_bytes, field):
    """chain_bytes with the header CRC at field made right for base."""
    chain = bytearray(chain_bytes)
    chain[field:field + 2] = struct.pack("<H", L.crc16(base + bytes(chain)))
    return bytes(chain)


def padded_crc_member():
    # The base header's last two bytes (in its tail) give the first size.
    ext = X(0x00, b"\0\0", 0)
    base = L.header(b"TAILCRC.TXT", len(ext) + len(D), header_size=25 + 11 + 3, tail=b"\xaa\x05\x00")
    return base + crc_chain(base, ext, 1) + D


def cases():
    first = M(b"FIRST.TXT", D)
    big = bytes(range(256)) * 1200  # past the size the copy hands to the operating system
    yield from [
        Case("empty file", b"", ("empty", 0)),
        Case("first bytes no method id", b"\x1e\x7d-lh5?" + bytes(40), ("no header", 0)),
        Case("second header with no method id", A(first) [:-1] + b"\x1e\x7d-lh5?" + bytes(40), ("read", 1)),
        Case("the single 0 byte", b"\0", ("ok", 0)),
        Case("header cut after 10 bytes", M(b"CUT.TXT", D)[:10], ("read", 0)),
        Case("second header cut after 10 bytes", A(first, M(b"CUT.TXT", D))[:len(first) + 10], ("read", 1)),
        # Some archivers write no end marker: in place nothing is appended.
        Case("no end marker", A(L.member_with_crc(b"ONE.TXT", D), M(b"TWO.BIN", bytes(range(250)) * 20), end=b""),
             ("ok", 2)),
        Case("junk after the end marker", A(M(b"A.TXT", D)) + b"\x13junk\xff", ("ok", 1)),
        Case("a whole valid header after the end marker", A(M(b"A.TXT", D)) + A(M(b"AFTER.TXT", D)), ("ok", 1)),
        Case("wrong stored checksum is repaired", A(M(b"SUM.TXT", D, checksum=0x00), M(b"b.txt", D, checksum=1)),
             ("ok", 2)),
        Case("zero padding after the fixed fields",
             A(M(b"PAD.TXT", D, header_size=25 + 7 + 4, tail=b"\0" * 4), M(b"NEXT.TXT", D)), ("ok", 2)),
        Case("non-zero padding after the fixed fields",
             A(M(b"PAD.TXT", D, header_size=25 + 7 + 4, tail=b"\1\2\3\4"), M(b"NEXT.TXT", D)), ("ok", 2)),
        Case("padding whose last two bytes start a type-0x00 chain", A(padded_crc_member()), ("ok", 1)),
        # Damage, refused before the member is shown.
        Case("iHeaderSize below 25 + n", A(M(b"LOW.TXT", D, header_size=25 + 7 - 1)), ("header too short", 0),
             hides=b"LOW.TXT"),
        Case("iHeaderSize below 25 + n after a converted member",
             A(first, M(b"LOW.TXT", D, header_size=25 + 7 - 1)), ("header too short", 1), hides=b"LOW.TXT"),
    ]
    for size in (21, 1):
        yield Case(f"iHeaderSize {size}, below 22", A(M(b"TINY.TXT", D, header_size=size)), ("header too short", 0),
                   hides=b"TINY.TXT")
    yield from [
        Case("name length 0", A(M(b"", D)), ("ok", 1), shows=b'Renaming "" to ""\n'),
        Case("name length 230, iHeaderSize 255", A(M(b"N" * 230, D)), ("ok", 1)),
        Case("name length 255, iHeaderSize wrapped to 24", A(M(b"W" * 255, D)), ("header too short", 0),
             hides=b"WWW"),
        Case("name length 231, iHeaderSize wrapped to 0: the end marker", A(M(b"Z" * 231, D)), ("ok", 0)),
        # Every byte of a name reaches the console, a 0 byte included.
        Case("name holding 0x00", A(M(b"AB\0CD.TXT", D)), ("ok", 1), shows=b'Renaming "AB\0CD.TXT" to "ab\0cd.txt"\n'),
        Case("name holding 0xFF", A(M(b"\xffFF\xff.TXT", D)), ("ok", 1)),
        Case("Latin-1 capitals, 0xD7 and 0xDF stay", A(M(b"\xc0\xc9\xd6\xd7\xd8\xde\xdf.TXT", D)), ("ok", 1),
             shows=b'to "\xe0\xe9\xf6\xd7\xf8\xfe\xdf.txt"'),
        Case("Shift_JIS name, trail bytes in A-Z change", A(M(b"\x83\x41\x83\x5a\x82\xa0.TXT", D)), ("ok", 1),
             shows=b'to "\x83\x61\x83\x7a\x82\xa0.txt"'),
        Case("terminal escape bytes", A(M(b"\x1b[2J\x1b]0;OWNED\x07\r\n.TXT", D)), ("ok", 1)),
        Case("name ..\\..\\X is only rewritten", A(M(b"..\\..\\EVIL.TXT", D)), ("ok", 1)),
        Case("name /ABS is only rewritten", A(M(b"/ABS/EVIL.TXT", D)), ("ok", 1)),
        Case("iCompSize -1", A(M(b"NEG.TXT", D, comp_size=-1)), ("read", 0)),
        Case("iCompSize -(iHeaderSize + 2)", A(M(b"NEG.TXT", D, comp_size=-(25 + 7 + 2))), ("read", 0)),
        Case("iCompSize jumping back to an earlier header",
             A(first, M(b"BACK.TXT", D, comp_size=-(len(first) + 25 + 8 + 2))), ("read", 1)),
        Case("iCompSize past the end of the file", A(M(b"PAST.TXT", D, comp_size=len(D) + 100), end=b""),
             ("read", 1)),
        Case("member cut inside its second chunk", A(first, M(b"CUT.BIN", big[:7000], comp_size=10000), end=b""),
             ("read", 2)),
        # The chunks count from the end of the chain, which goes first.
        Case("member with a header CRC cut 3 bytes into its second chunk",
             L.member_with_crc(b"CUT.BIN", big[:10000])[:25 + 7 + 2 + 5 + 4096 + 3], ("read", 1)),
        Case("iCompSize -2^31 after a converted member", A(first, M(b"MIN.TXT", D, comp_size=-(1 << 31))),
             ("read", 1)),
        # In place the next offset would pass 2^31 - 1; the copy writes the header, then runs short.
        Case("iCompSize 0x7FFFFFFF", A(M(b"MAX.TXT", D, comp_size=0x7FFFFFFF)), ("read", 0), ("read", 1)),
        Case("next offset exactly 2^31 - 1", A(M(b"EDGE.TXT", D, comp_size=0x7FFFFFFF - (25 + 8 + 2))),
             ("read", 1)),
        Case("next offset 2^31", A(M(b"OVER.TXT", D, comp_size=0x7FFFFFFF - (25 + 8 + 1))), ("read", 0),
             ("read", 1)),
    ]
    for value in (0x80000000, 0xC0000000, 0xFFFFFFFE):
        yield Case(f"iCompSize 0x{value:08X}", A(M(b"BIG.TXT", D, comp_size=value - (1 << 32))), ("read", 0))
    # The level byte chooses the layout: the level-1 layout read as level 0
    # loses its OS id and first size (an area of 3 bytes); read as level 2 its
    # sizes point past the end; as level 3 the header size and checksum give
    # the width of its size fields (0xAB22 here). Levels 4 and up are refused.
    yield Case("level byte 0 with the level-1 layout", A(M(b"LEVEL.TXT", D, level=0)), ("ok", 1))
    for level, result in ((2, "header past the end"), (3, "size fields 43810"), (7, "level 7"),
                          (255, "level 255")):
        yield Case(f"level byte {level} after a good member", A(first, M(b"LEVEL.TXT", D, level=level)),
                   (result, 1), hides=b"LEVEL.TXT")
    yield from [
        Case("level-2 header first", A(L.level2_member(b"TWO.TXT", D)), ("ok", 1)),
        # 11 bytes after the CRC, no 0 after the 'U': no Unix area, dropped.
        Case("level-0 header with a Unix extension", A(L.level0_member(b"UNIX.TXT", D, unix_gid=1000), first),
             ("ok", 2)),
        Case("level-0 header whose gid and data look like a CRC chain",
             A(L.level0_member(b"ZERO.BIN", bytes(64), unix_gid=5)), ("ok", 1)),
        Case("level-0 header without an extension", A(L.level0_member(b"SHORT.TXT", D)), ("ok", 1)),
        Case("method id without dashes", A(first, M(b"BAD.TXT", D, method=b"xlh5x")), ("read", 1)),
        # iCompSize short by 10: the next "header" is read from the data and refused.
        Case("iCompSize too small, the walk lands in the data",
             A(M(b"SMALL.TXT", D, comp_size=len(D) - 10), M(b"NEXT.TXT", D)), ("read", 1)),
    ]
    for attr in (0x00, 0x10, 0x21, 0xFF):
        yield Case(f"attribute 0x{attr:02X}", A(M(b"ATTR.TXT", D, attr=attr)), ("ok", 1))
    yield from [
        Case("member of 300 KiB", A(M(b"BIG.BIN", big), M(b"AFTER.TXT", D)), ("ok", 2)),
        Case("member of 300 KiB cut short", A(M(b"BIG.BIN", big))[:200000], ("read", 1)),
    ]
    for method in (b"-LH5-", b"-lhx-"):
        yield Case(f"method {method.decode()}", A(M(b"M.TXT", D, method=method)), ("ok", 1),
                   shows=b"Warning: M.TXT is using compression method " + method + b"\n")

    def with_chain(name, chain, first_size, **fields):
        return M(name, D, ext=chain, ext_size=first_size, **fields)

    crc_after_others = X(0x40, b"\x20\0", 5) + X(0x00, b"\0\0", 8) + X(0x41, b"abcde", 0)
    base = L.header(b"MIDDLE.TXT", len(crc_after_others) + len(D), ext_size=5)
    crc_long = X(0x41, b"x" * 5000, 5) + X(0x00, b"\0\0", 0)
    base_long = L.header(b"LONG.TXT", len(crc_long) + len(D), ext_size=len(crc_long) - 5)
    many = X(0x00, b"\0\0", 5) * 1999 + X(0x00, b"\0\0", 0)
    yield from [
        Case("extended headers 0x40 -> 0x41",
             A(with_chain(b"EXT.TXT", X(0x40, b"\x20\0", 7) + X(0x41, b"\1\2\3\4", 0), 5)), ("ok", 1)),
        Case("extended headers 0x01 and 0x02 stay as they are",
             A(with_chain(b"NAME.TXT", X(0x01, b"LONGNAME.TXT", 11) + X(0x02, b"DIR\xffSUB\xff", 0), 15)),
             ("ok", 1)),
        Case("type 0x00 well formed", A(L.member_with_crc(b"CRC.TXT", D)), ("ok", 1)),
        Case("type 0x00 after 0x40, before 0x41", A(base + crc_chain(base, crc_after_others, 6) + D), ("ok", 1)),
        Case("type 0x00 beyond the first 4096 bytes of the chain",
             A(base_long + crc_chain(base_long, crc_long, len(crc_long) - 4) + D), ("ok", 1)),
        Case("2000 type-0x00 headers in one chain", A(with_chain(b"MANY.TXT", many, 5)), ("ok", 1)),
        Case("4096 type-0x00 headers in one chain: every CRC stored",
             A(with_chain(b"MOST.TXT", X(0x00, b"\0\0", 5) * 4095 + X(0x00, b"\0\0", 0), 5)), ("ok", 1)),
        Case("4097 type-0x00 headers in one chain: left as they stand",
             A(with_chain(b"MORE.TXT", X(0x00, b"\0\0", 5) * 4096 + X(0x00, b"\0\0", 0), 5)), ("ok", 1)),
        Case("type 0x00 too short for a CRC", A(with_chain(b"SHORT.TXT", X(0x00, b"", 0), 3)), ("ok", 1)),
        Case("malformed chain: size 2", A(with_chain(b"TWO.TXT", X(0x00, b"", 0), 2)), ("ok", 1)),
        Case("malformed chain: past iCompSize",
             A(with_chain(b"OVER.TXT", X(0x00, b"\0\0", 0), len(D) + 20), M(b"NEXT.TXT", D)), ("ok", 2)),
        Case("malformed chain: past the end of the file",
             A(with_chain(b"END.TXT", X(0x00, b"\0\0", 200), 5, comp_size=1000), end=b""), ("read", 1)),
        # iCompSize 0: the walk lands on the chain's type byte 0x00, read as the end marker.
        Case("malformed chain: not counted in iCompSize",
             A(M(b"UNCOUNTED.TXT", b"", ext=X(0x00, b"\0\0", 0), ext_size=5, comp_size=0)), ("ok", 1)),
    ]
    yield from other_level_cases()


def other_level_cases():
    """Members of levels 0, 2 and 3: converted to level 1 (the bytes worked out
    by level1.level1_form), or refused before anything of them is shown."""
    first, after = M(b"FIRST.TXT", D), M(b"AFTER.TXT", D)

    def l2(name, data=D, **fields):
        return L.level2_parts_member(data, exts=fields.pop("exts", ((0x01, name),)), **fields)

    def l3(name, data=D, **fields):
        return L.level3_member(data, exts=fields.pop("exts", ((0x01, name),)), **fields)

    def l0(name, data=D, **fields):
        return L.level0_area_member(name, data, **fields)

    two = l2(b"TWO.TXT")
    yield from [
        Case("level 2 after a level-1 member: the rest rewritten", A(first, two, after), ("ok", 3)),
        Case("levels 1, 0, 2, 3, 1 in one archive", A(first, l0(b"ZERO.TXT", area=L.unix_area()), two,
                                                       l3(b"THREE.TXT"), after), ("ok", 5)),
        Case("level 2, the header CRC last", A(l2(b"LAST.TXT", header_crc="last")), ("ok", 1)),
        Case("level 2 without a header CRC", A(l2(b"NOCRC.TXT", header_crc=None)), ("ok", 1)),
        Case("level 2 from OS-9/68K: the total size two bytes short", A(l2(b"OSK.TXT", os_id=b"K", header_crc=None),
                                                                        after), ("ok", 2)),
        Case("level 2 with a padding byte after the chain", A(l2(b"PAD.TXT", padding=b"\0"), after), ("ok", 2)),
        Case("level 2 with two names: the last names the member",
             A(l2(b"", exts=((0x01, b"FIRST.TXT"), (0x01, b"SECOND.TXT")))), ("ok", 1),
             shows=b'Renaming "SECOND.TXT" to "second.txt"\n'),
        Case("level 2 without a name", A(l2(b"", exts=())), ("ok", 1), shows=b'Renaming "" to ""\n'),
        Case("level 2 name of 230 bytes", A(l2(b"L" * 230)), ("ok", 1)),
        Case("level 2 method warning as for level 1", A(l2(b"TWO.TXT", method=b"-lh7-")), ("ok", 1),
             shows=b"Warning: TWO.TXT is using compression method -lh7-\n"),
        Case("level 2 folder, attribute and comment headers carried in order",
             A(l2(b"F.TXT", exts=((0x02, b"SUB\xff"), (0x01, b"F.TXT"), (0x40, b"\x21\0"), (0x3F, b"note")))),
             ("ok", 1)),
        Case("level 2 with a 0x54 of its own: none added",
             A(l2(b"T.TXT", exts=((0x01, b"T.TXT"), (0x54, b"\1\2\3\4")))), ("ok", 1)),
        Case("level 2 with a 0x42 repeating the sizes: dropped",
             A(l2(b"S.TXT", exts=((0x01, b"S.TXT"), (0x42, struct.pack("<QQ", len(D), len(D)))))), ("ok", 1)),
        # bsdtar takes a level-1 0x42's compressed size to count the extended
        # headers too, other readers the data alone: it is no judge of this one.
        Case("level 2 with a 0x42 of larger sizes: carried",
             A(l2(b"S.TXT", exts=((0x01, b"S.TXT"), (0x42, struct.pack("<QQ", len(D), 5 << 32))))), ("ok", 1),
             bsdtar_judges=False),
        Case("level 2 time 0: 1980-01-01", A(l2(b"OLD.TXT", unix_time=0)), ("ok", 1)),
        Case("level 2 time 0xFFFFFFFF: unsigned, 2106", A(l2(b"LATE.TXT", unix_time=0xFFFFFFFF)), ("ok", 1)),
        Case("level 2 attribute byte 0x00 becomes 0x20", A(l2(b"A.TXT", attr=0)), ("ok", 1)),
        Case("level 2 of 2000 type-0x00 headers", A(l2(b"M.TXT", exts=((0x01, b"M.TXT"),) + ((0x00, b"\0\0"),) * 1999)),
             ("ok", 1)),
        Case("level 2 of 4097 type-0x00 headers: left as they stand",
             A(l2(b"M.TXT", exts=((0x01, b"M.TXT"),) + ((0x00, b"\x12\x34"),) * 4096)), ("ok", 1)),
        Case("level 2 without an end marker", A(l2(b"ONE.TXT"), l2(b"TWO.TXT"), end=b""), ("ok", 2)),
        Case("level 2, empty data", A(l2(b"EMPTY.TXT", b"")), ("ok", 1)),
        Case("level 2 directory member", A(l2(b"", b"", method=b"-lhd-", exts=((0x02, b"DIR\xff"),))), ("ok", 1)),
        # A total size with a low byte of 0 is a header when a method id and
        # the level byte 2 follow, not the end marker.
        Case("level-2 header of 256 bytes first", A(l2(b"N" * 222), after), ("ok", 2)),
        Case("level-2 header of 512 bytes after a member",
             A(first, l2(b"BIG.TXT", exts=((0x01, b"BIG.TXT"), (0x3F, b"c" * 468))), after), ("ok", 3)),
        Case("a 0, then a method id and level byte 1: the end marker", A(first) + M(b"X.TXT", D)[1:],
             ("ok", 1)),
        Case("level 0 attribute 0x21 goes into a 0x40 header", A(l0(b"RO.TXT", attr=0x21)), ("ok", 1)),
        Case("level 0 with a Unix area", A(l0(b"U.TXT", area=L.unix_area()), after), ("ok", 2)),
        Case("level 0 with an OS-9/68K area (the time twice)", A(l0(b"K.TXT", area=L.unix_area(b"K"))), ("ok", 1)),
        Case("level 0 with an OS-9 area", A(l0(b"NINE.TXT", area=L.os9_area())), ("ok", 1)),
        Case("level 0 PMarc comment shaped like a Unix area",
             A(l0(b"PM.TXT", method=b"-pm2-", area=L.unix_area())), ("ok", 1)),
        Case("level 0 area of 11 bytes after 'U', 0: no Unix area", A(l0(b"U.TXT", area=L.unix_area()[:11])),
             ("ok", 1)),
        Case("level 0 name of 230 bytes", A(l0(b"L" * 230)), ("ok", 1)),
        Case("level 0 without an end marker", A(l0(b"ONE.TXT"), l0(b"TWO.TXT"), end=b""), ("ok", 2)),
        Case("level 3", A(l3(b"THREE.TXT"), after), ("ok", 2)),
        Case("level 3 with padding after the chain", A(l3(b"PAD.TXT", padding=b"\0" * 4)), ("ok", 1)),
        Case("level-3 extended header of 65535 bytes", A(l3(b"E.TXT", exts=((0x01, b"E.TXT"), (0x3F, b"e" * 65530)))),
             ("ok", 1)),
        # 65,535 bytes once its size field is 2 bytes wide.
        Case("level-3 extended header of 65537 bytes", A(l3(b"E.TXT", exts=((0x01, b"E.TXT"), (0x3F, b"e" * 65532)))),
             ("ok", 1)),
        Case("level-3 header of 1 MiB", A(l3(b"M.TXT", padding=b"\0" * ((1 << 20) - len(l3(b"M.TXT", data=b""))))),
             ("ok", 1)),
        # A rewrite that fails leaves the archive as in place leaves a damaged
        # one: the level-1 members before the rewrite converted, no scratch file.
        Case("a rewrite that fails in a later level-1 member",
             A(first, two, M(b"CUT.TXT", D, comp_size=len(D) + 50), end=b""), ("read", 1)),
        Case("a rewrite that meets level 7", A(first, two, M(b"SEVEN.TXT", D, level=7)), ("level 7", 1)),
        Case("a rewrite that meets a cut level-2 header", A(first, two, two[:30]), ("header past the end", 1)),
    ]

    # Refused: each before anything of the member is shown. No case here
    # passes 2^31 - 1 with its extended headers: the level-1 chain is always
    # shorter than the header it comes from, so such a member's data would
    # reach past 2 GiB, and an archive that long is refused as it is opened.
    refused = [
        ("level-2 name of 231 bytes", l2(b"L" * 231), "name 231"),
        ("level-3 name of 1000 bytes", l3(b"L" * 1000), "name 1000"),
        ("level-0 name of 233 bytes", l0(b"L" * 233), "name 233"),
        ("level-2 data past the end by one byte", l2(b"L.TXT", comp_size=len(D) + len(after) + 2),
         "data past the end"),
        ("level-2 data size 0xFFFFFFFF", l2(b"L.TXT", comp_size=0xFFFFFFFF), "data past the end"),
        ("level-0 data size 0x80000000", l0(b"L.TXT", comp_size=0x80000000), "data past the end"),
        ("level-3 data size 0xFFFFFFFF", l3(b"L.TXT", comp_size=0xFFFFFFFF), "data past the end"),
        ("level-2 total size past the end", l2(b"L.TXT", total_size=4000), "header past the end"),
        ("level-2 total size 25", l2(b"L.TXT", total_size=25), "header too short"),
        ("level-2 first extended-header size past the total", l2(b"L.TXT", first_size=200),
         "extended header past its header"),
        ("level-2 extended-header size 2", l2(b"L.TXT", first_size=2), "extended header past its header"),
        ("level-2 extended-header size 0xFFFF", l2(b"L.TXT", first_size=0xFFFF), "extended header past its header"),
        ("level-2 chain running into the padding", l2(b"L.TXT", padding=b"\x05\x00", first_size=5 + 8 + 2),
         "extended header past its header"),
        ("level-0 header size below 24 + name", l0(b"L.TXT", header_size=20 + 5), "header too short"),
        ("level-3 total size 0xFFFFFFFF", l3(b"L.TXT", total_size=0xFFFFFFFF), "header past the end"),
        ("level-3 total size 2^31", l3(b"L.TXT", total_size=1 << 31), "header past the end"),
        ("level-3 total size 31", l3(b"L.TXT", total_size=31), "header too short"),
        ("level-3 first extended-header size 0xFFFFFFFF", l3(b"L.TXT", first_size=0xFFFFFFFF),
         "extended header past its header"),
        ("level-3 first extended-header size 4", l3(b"L.TXT", first_size=4), "extended header past its header"),
        ("level-3 first extended-header size 0x7FFFFFFF", l3(b"L.TXT", first_size=0x7FFFFFFF),
         "extended header past its header"),
        ("level-3 extended header of 65538 bytes",
         l3(b"E.TXT", exts=((0x01, b"E.TXT"), (0x3F, b"e" * 65533))), "extended header 65538"),
        ("level-3 size fields 2 bytes wide", b"\x02" + l3(b"L.TXT")[1:], "size fields 2"),
        ("level-3 size fields 8 bytes wide", b"\x08" + l3(b"L.TXT")[1:], "size fields 8"),
        ("level-3 header of 1 MiB and a byte",
         l3(b"L.TXT", padding=b"\0" * ((1 << 20) + 1 - len(l3(b"L.TXT", data=b"")))), "level-3 header past 1 MiB"),
    ]
    for name, member, result in refused:
        yield Case(name, A(first, member, after), (result, 1), hides=b"L.TXT" if b"L.TXT" in member else b'"LLL')

    # Cut short in each part of a level-2 header: its size, the fixed fields
    # before and after the level byte, the header CRC, the name, the padding,
    # the data. Before the level byte the walk cannot tell a level.
    member = l2(b"CUT.TXT", padding=b"\0\0")
    total = len(member) - len(D)
    for cut, part, result in ((1, "its size", "read"), (10, "the method and sizes", "read"),
                              (21, "after the level byte", "header past the end"),
                              (25, "the first extended-header size", "header past the end"),
                              (28, "the header CRC", "header past the end"), (36, "the name", "header past the end"),
                              (total - 1, "the padding", "header past the end"),
                              (total + 5, "the data", "data past the end")):
        yield Case(f"level-2 header cut in {part} (byte {cut})", A(first, member[:cut], end=b""), (result, 1),
                   hides=b"CUT.TXT")
    # OS-9/68K's header holds two bytes more than its size says.
    member = l2(b"CUT.TXT", os_id=b"K", header_crc=None)
    yield Case("OS-9/68K level-2 header cut in its last two bytes",
               A(first, member[:len(member) - len(D) - 1], end=b""), ("header past the end", 1), hides=b"CUT.TXT")
    member = l3(b"CUT.TXT")
    for cut, result in ((24, "read"), (31, "read"), (40, "header past the end")):
        yield Case(f"level-3 header cut at byte {cut}", A(first, member[:cut], end=b""), (result, 1),
                   hides=b"CUT.TXT")


def first_difference(got, want):
    at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    return f"first difference at byte {at} of {len(got)} (wanted {len(want)} bytes)"


# The copy's target before the run: a failed copy must leave it as it was.
OLDER_TARGET = b"an older file in the copy's place " * 300


def check_case(case, program, prefix, timeout, work):
    source = os.path.join(work, "source.lzh")
    in_place = os.path.join(work, "inplace.lzh")
    copy = os.path.join(work, "copy.dat")
    for path in (source, in_place):
        with open(path, "wb") as f:
            f.write(case.archive)
    with open(copy, "wb") as f:
        f.write(OLDER_TARGET)
    cwd = os.path.join(work, "a", "b")
    os.makedirs(cwd)
    runs, problems = R.run_both_passes(program, in_place, source, copy, prefix, timeout, cwd=cwd)
    fresh = os.path.join(work, "fresh.dat")
    try:
        runs["copy to a new name"] = R.run_program(program, [source, fresh], prefix, timeout, cwd=cwd)
    except subprocess.TimeoutExpired:
        problems.append(f"copy to a new name: no end within {timeout} s")
    if problems:
        return problems

    expected = {"in place": case.in_place, "copy": case.copy or case.in_place}
    expected["copy to a new name"] = expected["copy"]
    for label, run in runs.items():
        result, _ = expected[label]
        wanted = (0, b"") if result == "ok" else (255, ERRORS[result] + FATAL_END)
        noted = (255, ERRORS[result] + LEFT_CONVERTED + FATAL_END)
        may_be_noted = label == "in place" and result != "ok" and b"Renaming" in run.stdout
        if (run.returncode, run.stderr) != wanted and not (may_be_noted and (run.returncode, run.stderr) == noted):
            problems.append(f"{label}: exit {run.returncode}, stderr {run.stderr[-300:]!r}; wanted {wanted}")
        if run.stdout.endswith(b"Done!\n") != (result == "ok"):
            problems.append(f"{label}: \"Done!\" {'missing' if result == 'ok' else 'printed'}")
        if case.shows not in run.stdout:
            problems.append(f"{label}: standard output lacks {case.shows!r}")
        if case.hides is not None and case.hides in run.stdout:
            problems.append(f"{label}: standard output shows {case.hides!r}")

    after = {}
    for path in (source, in_place, copy):
        with open(path, "rb") as f:
            after[path] = f.read()
    both_ok = runs["in place"].returncode == 0 and runs["copy"].returncode == 0
    problems += rules.broken(case.archive, after[in_place], runs["in place"].returncode == 0, after[source],
                             after[copy] if both_ok else None)
    left = sorted(os.path.relpath(os.path.join(r, f), work) for r, _, fs in os.walk(work) for f in fs)
    made = ["copy.dat", "fresh.dat", "inplace.lzh", "source.lzh"] if expected["copy"][0] == "ok" else \
        ["copy.dat", "inplace.lzh", "source.lzh"]
    if left != made or os.path.exists("/ABS") or os.path.exists("/abs"):
        problems.append(f"files made besides the archives: {left}")

    result, count = expected["in place"]
    converted = converted_members(case.archive, count)
    if any(level != 1 for level, _ in converted):
        # A rewrite: everything from the first header of another level on is
        # converted as a copy converts it; when it fails nothing is changed.
        assert result == "ok", f"{case.name}: a failed rewrite converts no member of another level"
        want = b"".join(member for _, member in converted) + b"\0"
    else:
        want = converted_where_they_stand(case.archive, count)
    got = after[in_place]
    if got != want:
        problems.append(f"in place: differs from {count} member(s) converted, {first_difference(got, want)}")

    result, count = expected["copy"]
    want = b"".join(member for _, member in converted_members(case.archive, count)) + b"\0" \
        if result == "ok" else OLDER_TARGET
    got = after[copy]
    if got != want:
        problems.append(f"copy: not {f'what {count} member(s) converted give with the end marker' if result == 'ok' else 'the older file'}, "
                        f"{first_difference(got, want)}")
    if result == "ok" and (not os.path.exists(fresh) or open(fresh, "rb").read() != want):
        problems.append("copy to a new name: not what the copy onto the older file holds")

    if result == "ok" and expected["in place"][0] == "ok" and case.bsdtar_judges and R.bsdtar_accepts(source):
        for label, path in (("in place", in_place), ("copy", copy)):
            if not R.bsdtar_accepts(path):
                problems.append(f"{label}: bsdtar rejects the result but accepted the source")
            # A stale type-0x00 CRC in the source is made right: lhasa may list more.
            if R.lhasa_count(path) < R.lhasa_count(source):
                problems.append(f"{label}: lhasa lists fewer files")
    return problems


# ---- The in-place rewrite and the files it replaces --------------------------

REWRITTEN = A(M(b"FIRST.TXT", D), L.level2_member(b"TWO.TXT", D))


def rewritten_bytes():
    return b"".join(member for _, member in converted_members(REWRITTEN, 2)) + b"\0"


def run_in_place(program, prefix, timeout, path, problems, wanted_exit):
    try:
        run = R.run_program(program, [path], prefix, timeout)
    except subprocess.TimeoutExpired:
        problems.append(f"no end within {timeout} s")
        return None
    if run.returncode != wanted_exit:
        problems.append(f"exit {run.returncode}, stderr {run.stderr[-300:]!r}; wanted {wanted_exit}")
    return run


def files_in(work):
    return sorted(os.listdir(work))


def check_rewrite_keeps_mode(program, prefix, timeout, work):
    path = os.path.join(work, "archive.lzh")
    harness.write(path, REWRITTEN, 0o640)
    problems = []
    run_in_place(program, prefix, timeout, path, problems, 0)
    if harness.read(path) != rewritten_bytes():
        problems.append("the archive is not the rewritten one")
    if os.stat(path).st_mode & 0o7777 != 0o640:
        problems.append(f"permission bits {os.stat(path).st_mode & 0o7777:o}, wanted 640")
    if files_in(work) != ["archive.lzh"]:
        problems.append(f"files left: {files_in(work)}")
    return problems


def check_rewrite_through_symlink(program, prefix, timeout, work):
    real, link = os.path.join(work, "real.lzh"), os.path.join(work, "link.lzh")
    harness.write(real, REWRITTEN)
    os.symlink("real.lzh", link)
    problems = []
    run_in_place(program, prefix, timeout, link, problems, 0)
    if not os.path.islink(link) or os.readlink(link) != "real.lzh":
        problems.append("the symbolic link did not stay")
    if harness.read(real) != rewritten_bytes():
        problems.append("the file it points to is not the rewritten one")
    if files_in(work) != ["link.lzh", "real.lzh"]:
        problems.append(f"files left: {files_in(work)}")
    return problems


def check_rewrite_refuses_hard_links(program, prefix, timeout, work):
    one, other = os.path.join(work, "one.lzh"), os.path.join(work, "other.lzh")
    with open(one, "wb") as f:
        f.write(REWRITTEN)
    os.link(one, other)
    problems = []
    run = run_in_place(program, prefix, timeout, one, problems, 255)
    wanted = (b'Cannot convert "' + os.fsencode(one) + b'" in place: its headers of level 0, 2 or 3 need the file '
              b"written anew, and it has more than one name (hard links), which would keep the old bytes. A "
              b"converted copy works: give a second file name." + LEFT_CONVERTED + FATAL_END)
    if run is not None and run.stderr != wanted:
        problems.append(f"stderr {run.stderr!r}, wanted {wanted!r}")
    if run is not None and b"TWO.TXT" in run.stdout:
        problems.append("the refused member was shown")
    # The level-1 member before it converted in place, as for a damaged archive.
    want = converted_where_they_stand(REWRITTEN, 1)
    for path in (one, other):
        if open(path, "rb").read() != want:
            problems.append(f"{os.path.basename(path)}: not the first member converted and the rest as it was")
    if os.stat(one).st_ino != os.stat(other).st_ino:
        problems.append("the two names no longer name one file")
    if files_in(work) != ["one.lzh", "other.lzh"]:
        problems.append(f"files left: {files_in(work)}")
    return problems


REWRITE_CHECKS = [
    ("rewrite in place: the permission bits stay", check_rewrite_keeps_mode),
    ("rewrite in place through a symbolic link: the link stays", check_rewrite_through_symlink),
    ("rewrite in place of a file with two names: refused", check_rewrite_refuses_hard_links),
]


# ---- Random archives --------------------------------------------------------

# bsdtar knows these; it refuses "-LH5-" and other unknown ids, which the table covers.
METHODS = [b"-lh0-", b"-lh5-", b"-lh6-", b"-lh7-"]
# (type, data length, None for any length, or fixed data) of extended headers
# that bsdtar reads; the Unix mode is a plain file's (another could be a link).
EXT_KINDS = [(0x40, 2), (0x50, b"\xa4\x81"), (0x51, 4), (0x54, 4), (0x3F, None), (0x52, None), (0x7E, None)]
# bsdtar refuses a stored name holding 0xFF (a folder separator to some readers).
NAME_BYTES = [b for b in range(1, 256) if b != 0xFF]


def random_chain(rng, base_fields, name, data):
    """A member with a random well-formed extended-header chain, its CRC right."""
    parts = []
    for _ in range(rng.randint(0, 3)):
        kind, width = rng.choice(EXT_KINDS)
        if not isinstance(width, bytes):
            width = rng.randbytes(rng.randint(0, 9) if width is None else width)
        parts.append((kind, width))
    if rng.random() < 0.7:
        parts.insert(rng.randint(0, len(parts)), (0x00, b"\0\0"))
    sizes = [3 + len(d) for _, d in parts] + [0]
    chain = b"".join(X(t, d, sizes[i + 1]) for i, (t, d) in enumerate(parts))
    base = L.header(name, len(chain) + len(data), ext_size=sizes[0] if parts else 0, **base_fields)
    offset = 0
    for t, d in parts:
        if t == 0x00:
            chain = crc_chain(base, chain, offset + 1)
        offset += 3 + len(d)
    return base + chain + data


def random_archive(seed):
    rng = random.Random(seed)
    members = []
    for _ in range(rng.randint(1, 6)):  # bsdtar does not know an archive of no members
        name = bytes(rng.choice(NAME_BYTES) for _ in range(rng.randint(1, 40)))
        size = rng.choice([0, rng.randint(1, 300), rng.randint(4090, 4100), rng.randint(8190, 20000),
                           rng.randint(131000, 140000)])
        data = rng.randbytes(size)
        fields = dict(method=rng.choice(METHODS), time=rng.randrange(1 << 16), date=rng.randrange(1 << 16),
                      crc=rng.randrange(1 << 16), os_id=rng.choice(b"MU2w"))
        members.append(random_chain(rng, fields, name, data) if rng.random() < 0.6 else M(name, data, **fields))
    trailing = rng.randbytes(rng.randint(1, 50)) if rng.random() < 0.3 else b""
    body = b"".join(members)
    return body + b"\0" + trailing, len(body)


def check_random(seed, program, prefix, timeout, work):
    archive, end = random_archive(seed)
    paths = {k: os.path.join(work, k) for k in ("source.lzh", "inplace.lzh", "copy.dat", "again.dat", "redo.lzh")}
    for k in ("source.lzh", "inplace.lzh"):
        with open(paths[k], "wb") as f:
            f.write(archive)
    runs = [R.run_program(program, [paths["source.lzh"], paths["copy.dat"]], prefix, timeout),
            R.run_program(program, [paths["inplace.lzh"]], prefix, timeout)]
    problems = [f"exit {r.returncode}, stderr {r.stderr[-300:]!r}" for r in runs if (r.returncode, r.stderr) != (0, b"")]
    read = lambda k: open(paths[k], "rb").read()  # noqa: E731
    copy, converted = read("copy.dat"), read("inplace.lzh")
    ok = [r.returncode == 0 for r in runs]
    problems += rules.broken(archive, converted, ok[1], read("source.lzh"), copy if all(ok) else None)
    if len(copy) != end + 1:
        problems.append(f"the copy ends at byte {len(copy)}, not after the end marker at byte {end}")

    shutil.copyfile(paths["copy.dat"], paths["redo.lzh"])
    runs = [R.run_program(program, [paths["copy.dat"], paths["again.dat"]], prefix, timeout),
            R.run_program(program, [paths["redo.lzh"]], prefix, timeout),
            R.run_program(program, [paths["inplace.lzh"]], prefix, timeout)]
    problems += [f"again: exit {r.returncode}, stderr {r.stderr[-300:]!r}" for r in runs
                 if (r.returncode, r.stderr) != (0, b"")]
    for k, want in (("again.dat", copy), ("redo.lzh", copy), ("inplace.lzh", converted)):
        if read(k) != want:
            problems.append(f"converting the converted archive again changed {k}")

    for k in ("copy.dat", "inplace.lzh"):
        if not R.bsdtar_accepts(paths[k]):
            problems.append(f"bsdtar rejects {k}")
    # No folder headers here: the whole listed name is the stored name.
    before = R.bsdtar_names(paths["source.lzh"])
    if before is None:
        problems.append("bsdtar rejects the generated source itself")
    elif R.bsdtar_names(paths["copy.dat"]) != [R.lower_latin1(n) for n in before]:
        problems.append("the names are not the lower-cased originals")
    return problems


def main():
    parser = harness.archive_arguments(__doc__, seeds=40)
    parser.add_argument("--only", choices=["table", "random"])
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    jobs = []
    if args.only != "random":
        jobs += [(c.name, lambda w, c=c: check_case(c, program, args.exec_prefix, args.timeout, w)) for c in cases()]
        jobs += [(name, lambda w, f=f: f(program, args.exec_prefix, args.timeout, w)) for name, f in REWRITE_CHECKS]
    if args.only != "table":
        jobs += [(f"random archive, seed {s}", lambda w, s=s: check_random(s, program, args.exec_prefix,
                                                                            args.timeout, w))
                 for s in range(args.seeds)]
    failed = 0
    for name, job in jobs:
        with tempfile.TemporaryDirectory() as work:
            problems = job(work)
        print(f"{'FAIL' if problems else 'ok  '} {name}")
        for p in problems:
            print(f"       {p}")
        failed += bool(problems)
    print(f"{len(jobs)} cases, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
