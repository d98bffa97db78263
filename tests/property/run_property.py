#!/usr/bin/env python3
"""The converter writes nowhere but into headers it has read as headers.

    run_property.py --program PATH [--exec-prefix CMD] [--seeds N] [FOLDER...]

Every input goes through both passes, and the runs are judged by the rules of
tests/support/rules.py (only headers change in place; a rewrite walks as a
level-1 archive holding the source's member data in order; the copy equals
the in-place result), and a copy with --lh5 against the plain copy (the same
members, each recompressed one -lh5- with the same fields, and what lhasa
extracts from both the same bytes, where it extracts the plain copy).
Besides, a well-formed input (a real archive, a
fixture, a random archive with no wrong size and an end marker, a hostile
case that converts) makes the passes that should succeed end with status 0.

Inputs: every file under each FOLDER (real archives, fixtures, the fuzz corpus;
an absent folder is skipped visibly), the constructed archives of the hostile
table, and seeded random archives that mix members of levels 0, 1, 2 and 3,
random header tails, random extended-header chains and wrong member sizes.
"""
import concurrent.futures
import os
import random
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "interop"))
sys.path.insert(0, os.path.join(HERE, "..", "hostile"))
import harness  # noqa: E402
import level1 as L  # noqa: E402
import readers as R  # noqa: E402
import rules  # noqa: E402

# Real archives that their folder's README.md says are damaged.
DAMAGED_FIXTURES = {"regression__truncated.lzh"}


def check(program, prefix, name, data, timeout, must_succeed=()):
    """must_succeed: the passes ("in place", "copy") that must end with status 0,
    the input being well formed for them."""
    with tempfile.TemporaryDirectory() as work:
        source, copy, in_place = (os.path.join(work, f) for f in ("source.lzh", "copy.dat", "inplace.lzh"))
        for path in (source, in_place):
            with open(path, "wb") as f:
                f.write(data)
        runs, problems = R.run_both_passes(program, in_place, source, copy, prefix, timeout, cwd=work)
        if problems:
            return problems
        for label, run in runs.items():
            if run.returncode not in (0, 255) or (label in must_succeed and run.returncode != 0):
                problems.append(f"{label}: exit {run.returncode}, stderr {run.stderr[-200:]!r}")
        with open(in_place, "rb") as f:
            converted = f.read()
        with open(source, "rb") as f:
            copy_source = f.read()
        copied = None
        if runs["in place"].returncode == 0 and runs["copy"].returncode == 0:
            with open(copy, "rb") as f:
                copied = f.read()
        problems += rules.broken(data, converted, runs["in place"].returncode == 0, copy_source, copied)
        if copied is not None:
            problems += check_recompressed(program, prefix, source, copy, os.path.join(work, "lh5.dat"), timeout)
        return problems


def check_recompressed(program, prefix, source, plain, target, timeout):
    try:
        run = R.run_program(program, ["--lh5", source, target], prefix, timeout, cwd=os.path.dirname(target))
    except subprocess.TimeoutExpired:
        return [f"--lh5: no end within {timeout} s"]
    if run.returncode != 0:
        return [f"--lh5: exit {run.returncode} where the plain copy succeeded, stderr {run.stderr[-200:]!r}"]
    with open(plain, "rb") as f:
        before = f.read()
    with open(target, "rb") as f:
        after = f.read()
    problems = rules.recompression_broken(before, after)
    expected = R.lhasa_data(plain)
    if expected is not None and R.lhasa_data(target) != expected:
        problems.append("--lh5: lhasa extracts other bytes than from the plain copy")
    return problems


# ---- Random archives of mixed levels ----------------------------------------

def random_level1(rng, name, data):
    """A level-1 member, perhaps with a random tail and a chain of random headers,
    the header CRC right or stale."""
    tail = rng.randbytes(rng.randint(1, 6)) if rng.random() < 0.3 else b""
    parts = [(rng.choice([0x00, 0x01, 0x40, 0x41, 0x54, 0x7F]), rng.randbytes(rng.randint(0, 8)))
             for _ in range(rng.choice([0, 0, 1, 2, 3]))]
    sizes = [3 + len(d) for _, d in parts] + [0]
    chain = b"".join(L.ext_header(t, d, sizes[i + 1]) for i, (t, d) in enumerate(parts))
    fields = dict(method=rng.choice([b"-lh0-", b"-lh5-", b"-lh6-", b"-lzs-"]), crc=rng.randrange(1 << 16))
    if tail:
        # The base header's last two bytes are the tail's: the first size.
        tail = tail[:-2] + struct.pack("<H", sizes[0]) if len(tail) >= 2 else tail
        fields.update(header_size=25 + len(name) + len(tail), tail=tail)
    member = L.member(name, data, ext=chain, ext_size=sizes[0], **fields)
    if rng.random() < 0.5:
        base = len(member) - len(chain) - len(data)
        at = 0
        for t, d in parts:
            if t == 0x00 and len(d) >= 2:
                b = bytearray(member)
                b[base + at + 1:base + at + 3] = b"\0\0"
                b[base + at + 1:base + at + 3] = struct.pack("<H", L.crc16(bytes(b[:base + len(chain)])))
                member = bytes(b)
            at += 3 + len(d)
    return member


def random_other_level(rng, name, data, damage):
    """A level-2 or level-3 member with random extended headers, perhaps a
    header CRC, padding, the OS-9/68K size, or a total size cut short (which
    damage records)."""
    exts = [(rng.choice([0x01, 0x02, 0x3F, 0x40, 0x41, 0x42, 0x50, 0x54, 0x7F]), rng.randbytes(rng.randint(0, 12)))
            for _ in range(rng.choice([0, 1, 2, 4]))]
    if rng.random() < 0.8:
        exts.insert(rng.randint(0, len(exts)), (0x01, name))
    fields = dict(exts=exts, method=rng.choice([b"-lh0-", b"-lh5-", b"-lhd-"]), header_crc=rng.choice(["first", "last", None]),
                  unix_time=rng.choice([0, 0x5F000000, 0xFFFFFFFF, rng.randrange(1 << 32)]),
                  padding=rng.choice([b"", b"", b"\0", rng.randbytes(3)]))
    if rng.random() < 0.3:
        fields["attr"] = rng.randrange(256)
    if rng.random() < 0.5:
        return L.level3_member(data, **fields)
    if rng.random() < 0.15:
        fields.update(os_id=b"K", header_crc=None)
    if rng.random() < 0.05:
        fields["total_size"] = rng.randrange(1 << 16)
        damage.append("total size")
    return L.level2_parts_member(data, **fields)


def random_member(rng, damage):
    name = bytes(rng.choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefxyz0123456789._\xc0\xc9\xd7\xde")
                 for _ in range(rng.randint(0, 20)))
    data = rng.choice([b"", bytes(rng.randint(1, 40)), rng.randbytes(rng.randint(1, 600))])
    kind = rng.random()
    if kind < 0.5:
        member = random_level1(rng, name, data)
    elif kind < 0.6:
        member = L.level0_member(name, data, unix_gid=rng.choice([None, 0, 3, 5, 20, 1000]))
    elif kind < 0.7:
        area = rng.choice([b"", L.unix_area(), L.unix_area(b"K"), L.os9_area(), rng.randbytes(rng.randint(1, 20))])
        member = L.level0_area_member(name, data, area=area, attr=rng.choice([0x20, 0x20, 0x00, 0x21]),
                                      method=rng.choice([b"-lh0-", b"-lh5-", b"-pm2-"]))
    elif kind < 0.75:
        member = L.level2_member(name or b"X", data)
    else:
        member = random_other_level(rng, name, data, damage)
    if rng.random() < 0.08:  # a wrong member size: the walk lands elsewhere
        damage.append("member size")
        comp = struct.unpack_from("<i", member, 7)[0] + rng.choice([-30, -5, -1, 1, 7, 200])
        member = member[:7] + struct.pack("<i", comp) + member[11:]
    return member


def random_archive(seed):
    """(archive, well formed): damage is a wrong size or a missing end marker."""
    rng = random.Random(seed)
    damage = []
    body = b"".join(random_member(rng, damage) for _ in range(rng.randint(1, 6)))
    end = rng.choice([b"\0", b"\0", b"\0" + rng.randbytes(rng.randint(1, 30)), b""])
    return body + end, not damage and end != b""


def main():
    parser = harness.archive_arguments(__doc__, seeds=300)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("folders", nargs="*")
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    # (name, bytes, the passes that must succeed). Real archives and fixtures
    # are well formed, but those their README calls damaged; the fuzz corpus
    # is anything.
    both = ("in place", "copy")
    inputs = []
    for path in R.files_under(args.folders, lambda f: not f.lower().endswith((".md", ".py", ".txt"))):
        damaged = "corpus" in path.split(os.sep) or os.path.basename(path) in DAMAGED_FIXTURES
        with open(path, "rb") as fh:
            inputs.append((os.path.relpath(path), fh.read(), () if damaged else both))
    import run_hostile  # noqa: E402
    for c in run_hostile.cases():
        ok = tuple(label for label, want in (("in place", c.in_place), ("copy", c.copy or c.in_place))
                   if want[0] == "ok")
        inputs.append((f"hostile: {c.name}", c.archive, ok))
    for s in range(args.seeds):
        archive, well_formed = random_archive(s)
        inputs.append((f"random archive, seed {s}", archive, both if well_formed else ()))

    def one(item):
        name, data, must_succeed = item
        return name, check(program, args.exec_prefix, name, data, args.timeout, must_succeed)

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for name, problems in pool.map(one, inputs):
            if problems:
                failed += 1
                print(f"FAIL {name}")
                for p in problems:
                    print(f"       {p}")
    print(f"{len(inputs)} inputs, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
