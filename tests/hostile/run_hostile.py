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
well formed.

Random: for seeded random well-formed archives, the copy equals the in-place
result up to and including its end marker, converting a converted archive
changes no byte, the names come out lower-cased, and bsdtar accepts every result.
"""
import argparse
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
import level1 as L  # noqa: E402
import readers as R  # noqa: E402

ERRORS = {"ok": b"", "read": b"Error reading from stream", "write": b"Error writing to stream"}
ERRORS.update({f"level {n}": b"Unsupported header level %d: the archive needs level-1 headers" % n
               for n in range(2, 256)})


# ---- What a fully converted member looks like -----------------------------

def lower_bytes(name):
    return bytes(c + 0x20 if 0x41 <= c <= 0x5A or (0xC0 <= c <= 0xDE and c != 0xD7) else c for c in name)


def crc_fields(data, start, first, limit):
    """(fields, length) of a well-formed chain from start, or None when malformed
    or holding more than 4096 CRC fields. fields are the offsets, from start, of
    each type-0x00 header's CRC."""
    fields, length, size = [], 0, first
    while size:
        if size < 3 or length + size > limit or len(fields) > 4096:
            return None
        if data[start + length] == 0x00 and size >= 5:
            fields.append(length + 1)
        length += size
        size = struct.unpack_from("<H", data, start + length - 2)[0]
    return (fields, length) if len(fields) <= 4096 else None


@dataclass
class Converted:
    offset: int
    member: bytes    # as far as the file holds it, converted


def converted_member(data, offset):
    """The member at offset after conversion."""
    size, n = data[offset], data[offset + 21]
    comp = struct.unpack_from("<i", data, offset + 7)[0]
    head = bytearray(data[offset:offset + size + 2])
    head[22:22 + n] = lower_bytes(head[22:22 + n])
    head[1] = sum(head[2:]) & 0xFF
    start = offset + size + 2
    member = head + bytearray(data[start:start + max(comp, 0)])
    chain = crc_fields(data, start, struct.unpack_from("<H", head, len(head) - 2)[0],
                       min(comp, len(data) - start)) if comp > 0 and head[20] == 1 else None
    if chain and chain[0]:
        fields, stored_chain = chain
        body = bytearray(data[start:start + stored_chain])
        for f in fields:
            body[f:f + 2] = b"\0\0"
        value = struct.pack("<H", L.crc16(bytes(head) + bytes(body)))
        for f in fields:
            member[len(head) + f:len(head) + f + 2] = value
    return Converted(offset, bytes(member))


def walk(data, count):
    """The first count members along the chain of headers."""
    members, offset = [], 0
    while len(members) < count:
        member = converted_member(data, offset)
        members.append(member)
        offset += data[offset] + 2 + struct.unpack_from("<i", data, offset + 7)[0]
    return members


# ---- The table -------------------------------------------------------------

@dataclass
class Case:
    name: str
    archive: bytes
    in_place: tuple          # (result, members converted): result is a key of ERRORS
    copy: tuple = None       # same as in_place when None
    shows: bytes = b""       # must appear in standard output of both passes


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
        Case("empty file", b"", ("read", 0)),
        Case("the single 0 byte", b"\0", ("ok", 0)),
        Case("header cut after 10 bytes", M(b"CUT.TXT", D)[:10], ("read", 0)),
        Case("second header cut after 10 bytes", A(first, M(b"CUT.TXT", D))[:len(first) + 10], ("read", 1)),
        Case("no end marker", A(L.member_with_crc(b"ONE.TXT", D), M(b"TWO.BIN", bytes(range(250)) * 20), end=b""),
             ("read", 2)),
        Case("junk after the end marker", A(M(b"A.TXT", D)) + b"\x13junk\xff", ("ok", 1)),
        Case("a whole valid header after the end marker", A(M(b"A.TXT", D)) + A(M(b"AFTER.TXT", D)), ("ok", 1)),
        Case("wrong stored checksum is repaired", A(M(b"SUM.TXT", D, checksum=0x00), M(b"b.txt", D, checksum=1)),
             ("ok", 2)),
        Case("zero padding after the fixed fields",
             A(M(b"PAD.TXT", D, header_size=25 + 7 + 4, tail=b"\0" * 4), M(b"NEXT.TXT", D)), ("ok", 2)),
        Case("non-zero padding after the fixed fields",
             A(M(b"PAD.TXT", D, header_size=25 + 7 + 4, tail=b"\1\2\3\4"), M(b"NEXT.TXT", D)), ("ok", 2)),
        Case("padding whose last two bytes start a type-0x00 chain", A(padded_crc_member()), ("ok", 1)),
        Case("iHeaderSize below 25 + n", A(M(b"LOW.TXT", D, header_size=25 + 7 - 1)), ("write", 0)),
        Case("iHeaderSize below 25 + n after a converted member",
             A(first, M(b"LOW.TXT", D, header_size=25 + 7 - 1)), ("write", 1)),
    ]
    for size in (21, 1):
        yield Case(f"iHeaderSize {size}, below 22", A(M(b"TINY.TXT", D, header_size=size)), ("write", 0))
    yield from [
        Case("name length 0", A(M(b"", D)), ("ok", 1), shows=b'Renaming "" to ""\n'),
        Case("name length 230, iHeaderSize 255", A(M(b"N" * 230, D)), ("ok", 1)),
        Case("name length 255, iHeaderSize wrapped to 24", A(M(b"W" * 255, D)), ("write", 0)),
        Case("name length 231, iHeaderSize wrapped to 0: the end marker", A(M(b"Z" * 231, D)), ("ok", 0)),
        # A message ends at its first 0 byte.
        Case("name holding 0x00", A(M(b"AB\0CD.TXT", D)), ("ok", 1), shows=b'Renaming "ABDone!\n'),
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
    # Levels 2 and up are refused at their level byte; what comes before stays converted.
    yield Case("level byte 0 with the level-1 layout", A(M(b"LEVEL.TXT", D, level=0)), ("ok", 1))
    for level in (2, 3, 7, 255):
        yield Case(f"level byte {level} after a good member", A(first, M(b"LEVEL.TXT", D, level=level)),
                   (f"level {level}", 1))
    yield from [
        Case("level-2 header first", A(L.level2_member(b"TWO.TXT", D)), ("level 2", 0)),
        Case("level-0 header with a Unix extension", A(L.level0_member(b"UNIX.TXT", D, unix_gid=1000), first),
             ("ok", 2)),
        # The gid reads as a first extended-header size, and the zeros after it
        # as a well-formed type-0x00 header: still no byte of the data changes.
        Case("level-0 header whose gid and data look like a CRC chain",
             A(L.level0_member(b"ZERO.BIN", bytes(64), unix_gid=5)), ("ok", 1)),
        Case("level-0 header without an extension", A(L.level0_member(b"SHORT.TXT", D)), ("write", 0)),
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
        wanted = (0 if result == "ok" else 255, ERRORS[result])
        if (run.returncode, run.stderr) != wanted:
            problems.append(f"{label}: exit {run.returncode}, stderr {run.stderr[-300:]!r}; wanted {wanted}")
        if run.stdout.endswith(b"Done!\n") != (result == "ok"):
            problems.append(f"{label}: \"Done!\" {'missing' if result == 'ok' else 'printed'}")
        if case.shows not in run.stdout:
            problems.append(f"{label}: standard output lacks {case.shows!r}")

    with open(source, "rb") as f:
        if f.read() != case.archive:
            problems.append("copy: the source changed")
    left = sorted(os.path.relpath(os.path.join(r, f), work) for r, _, fs in os.walk(work) for f in fs)
    made = ["copy.dat", "fresh.dat", "inplace.lzh", "source.lzh"] if expected["copy"][0] == "ok" else \
        ["copy.dat", "inplace.lzh", "source.lzh"]
    if left != made or os.path.exists("/ABS") or os.path.exists("/abs"):
        problems.append(f"files made besides the archives: {left}")

    result, count = expected["in place"]
    want = bytearray(case.archive)
    for m in walk(case.archive, count):
        want[m.offset:m.offset + len(m.member)] = m.member
    with open(in_place, "rb") as f:
        got = f.read()
    if got != bytes(want):
        problems.append(f"in place: differs from {count} member(s) converted, {first_difference(got, want)}")

    result, count = expected["copy"]
    want = b"".join(m.member for m in walk(case.archive, count)) + b"\0" if result == "ok" else OLDER_TARGET
    with open(copy, "rb") as f:
        got = f.read()
    if got != want:
        problems.append(f"copy: not {f'what {count} member(s) converted give with the end marker' if result == 'ok' else 'the older file'}, "
                        f"{first_difference(got, want)}")
    if result == "ok" and (not os.path.exists(fresh) or open(fresh, "rb").read() != want):
        problems.append("copy to a new name: not what the copy onto the older file holds")

    if result == "ok" and expected["in place"][0] == "ok" and R.bsdtar_accepts(source):
        for label, path in (("in place", in_place), ("copy", copy)):
            if not R.bsdtar_accepts(path):
                problems.append(f"{label}: bsdtar rejects the result but accepted the source")
            # A stale type-0x00 CRC in the source is made right: lhasa may list more.
            if R.lhasa_count(path) < R.lhasa_count(source):
                problems.append(f"{label}: lhasa lists fewer files")
    return problems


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
    if not (converted.startswith(copy) and len(copy) == end + 1 and copy.endswith(b"\0")):
        problems.append("the copy differs from the in-place result up to its end marker")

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
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--exec-prefix", default="")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--seeds", type=int, default=40)
    parser.add_argument("--only", choices=["table", "random"])
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    jobs = []
    if args.only != "random":
        jobs += [(c.name, lambda w, c=c: check_case(c, program, args.exec_prefix, args.timeout, w)) for c in cases()]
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
