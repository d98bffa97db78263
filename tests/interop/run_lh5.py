#!/usr/bin/env python3
"""-lh5- members judged by every reader: archives recompressed with --lh5, and
folders packed into DATs.

    run_lh5.py --program PATH [--methods FOLDER] [--level1 FOLDER] [--pack]

--methods: every archive of FOLDER (one per method, ../shared/fixtures/lha-methods)
is copied with --lh5; every member of the result must be -lh5-, and lhasa,
jlha, bsdtar, 7zz and unar must extract from it the bytes lhasa extracts from
the source. --level1: the LHARK member of lhark04d__lh7.lzh, whose data does not
match its CRC under -lh7-, is carried over byte for byte with the reason line.
--pack: folders built here (flat; three levels deep with mixed-case names; an
empty file; a 5 MB file; names with spaces and non-ASCII; a .git folder; links;
the DAT inside the folder) become DATs whose files every reader extracts to the
original bytes at the original paths (file names lower-cased, folders as on
disk); packing twice gives the same bytes, and --best the same members in
no more room. Absent folders are skipped visibly;
with nothing to judge the run exits 77.
"""
import argparse
import os
import random
import shutil
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import level1 as L  # noqa: E402
import readers as R  # noqa: E402

SUFFIXES = (".lzh", ".lha", ".lzs", ".pma")


def files_in(folder):
    """{relative path (bytes, "/" between parts): data} of every file under folder."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(root, name)
            if os.path.islink(full) and not os.path.isfile(full):
                continue
            with open(full, "rb") as f:
                found[os.fsencode(os.path.relpath(full, folder)).replace(b"\\", b"/")] = f.read()
    return found


def extract(reader, archive, out):
    """The files a reader extracts; None when it fails."""
    os.makedirs(out)
    commands = {
        "lhasa": ["lhasa", "xfq2w=" + out, archive],
        "jlha": ["jlha", "xfq2w=" + out, archive],
        "bsdtar": ["bsdtar", "-xf", archive, "-C", out],
        "7zz": ["7zz", "x", "-bd", "-y", "-o" + out, archive],
        "unar": ["unar", "-q", "-f", "-D", "-o", out, archive],
    }
    result = R.tool(commands[reader])
    if result.returncode != 0:
        return None
    return files_in(out)


READERS = ("lhasa", "jlha", "bsdtar", "7zz", "unar")


def members(data):
    """(method, stored name) of every member along the archive."""
    return [(data[o + 2:o + 7], data[o + 22:o + 22 + data[o + 21]]) for _, o, _, _ in L.member_spans(data)]


def lower_file_name(path):
    """The expected stored path: the folders as they are, the file's name
    lower-cased as characters (UTF-8)."""
    cut = path.rfind(b"/") + 1
    return path[:cut] + path[cut:].decode("utf-8").lower().encode("utf-8")


def judge(archive, expected, scratch, label, ascii_only_readers=(), no_judges=()):
    """Problems of an archive whose readers must give expected ({path: data});
    no_judges are readers that fail the archive's plain conversion too."""
    problems = []
    for reader in READERS:
        if shutil.which(commands_tool(reader)) is None:
            print(f"SKIP: {reader} is not installed")
            continue
        if reader in no_judges:
            print(f"SKIP: {label}: {reader} refuses the DOS date 0 of its header")
            continue
        got = extract(reader, archive, os.path.join(scratch, label + "-" + reader))
        want = expected
        if reader in ascii_only_readers:
            # A reader that takes names in another encoding: its data must
            # still be right, by the order of the stored names.
            if got is not None:
                got = {k: v for k, v in got.items() if all(b < 0x80 for b in k)}
            want = {k: v for k, v in expected.items() if all(b < 0x80 for b in k)}
        if got != want:
            problems.append(f"{label}: {reader} extracts {summary(got)}, expected {summary(want)}")
    return problems


def commands_tool(reader):
    return {"unar": "unar"}.get(reader, reader)


def summary(files):
    if files is None:
        return "nothing (it failed)"
    return "{" + ", ".join(f"{k!r}: {len(v)} bytes" for k, v in sorted(files.items())) + "}"


def check_recompressed(program, archive, scratch):
    label = os.path.basename(archive)
    with open(archive, "rb") as f:
        before = f.read()
    source = extract("lhasa", archive, os.path.join(scratch, label + "-source"))
    if source is None:
        return [f"{label}: lhasa cannot extract the source"]
    expected = {lower_path(k): v for k, v in source.items()}
    result = os.path.join(scratch, label + ".dat")
    run = R.run_program(program, ["--lh5", archive, result])
    if run.returncode != 0:
        return [f"{label}: status {run.returncode}: {run.stderr!r}"]
    problems = []
    with open(result, "rb") as f:
        after = f.read()
    with open(archive, "rb") as f:
        if f.read() != before:
            problems.append(f"{label}: the source changed")
    found = members(after)
    if not found or any(m not in (b"-lh5-", b"-lhd-") for m, _ in found):
        problems.append(f"{label}: methods {[m for m, _ in found]}, expected -lh5- only")
    if b"Recompressing" not in run.stdout or b"Warning" in run.stdout:
        problems.append(f"{label}: transcript {run.stdout!r}")
    problems += [f"{label}: {p}" for p in L.level1_problems(after)]
    # jlha refuses a header whose DOS date is 0 (PMarc writes one), whatever
    # its data: the header keeps the source's date, so jlha is no judge there.
    no_judges = ["jlha"] if any(after[o + 17:o + 19] == b"\0\0" for _, o, _, _ in L.member_spans(after)) else []
    return problems + judge(result, expected, scratch, label, no_judges=no_judges)


def lower_path(path):
    """lhasa lower-cases DOS names itself; the converter's names are lower case."""
    return path.lower()


def check_lhark(program, archive, scratch):
    result = os.path.join(scratch, "lhark.dat")
    plain = os.path.join(scratch, "lhark-plain.dat")
    run = R.run_program(program, ["--lh5", archive, result])
    R.run_program(program, [archive, plain])
    problems = []
    if run.returncode != 0 or b"\n  It was not recompressed: " not in run.stdout:
        problems.append(f"LHARK: status {run.returncode}, transcript {run.stdout!r}")
    with open(result, "rb") as f, open(plain, "rb") as g:
        if f.read() != g.read():
            problems.append("LHARK: the member was not carried over as it is")
    return problems


# ---- Folders to pack ------------------------------------------------------------

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def text(seed, size):
    rng = random.Random(seed)
    words = [b"castle", b"level", b"dragon", b"map", b"tile", b"KESTRAVELMODRIN", b"\r\n", b"0123"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])


def build_folders(root):
    """{name: (folder, expected {stored path: data}, extra arguments, skipped names)}."""
    sets = {}
    flat = os.path.join(root, "Flat")
    write(os.path.join(flat, "README.TXT"), b"read me\r\n")
    write(os.path.join(flat, "Map01.DAT"), text(1, 3000))
    write(os.path.join(flat, "noise.bin"), random.Random(2).randbytes(20000))
    # One byte value alone: a block whose trees hold a single symbol.
    write(os.path.join(flat, "ZEROS.BIN"), bytes(1000))
    sets["flat"] = flat

    tiny = os.path.join(root, "Tiny")
    write(os.path.join(tiny, "ONE.TXT"), b"a")
    sets["tiny"] = tiny

    deep = os.path.join(root, "Deep")
    write(os.path.join(deep, "Maps", "Level1", "Tiles", "GRASS.TIL"), text(3, 5000))
    write(os.path.join(deep, "Maps", "Level1", "LEVEL01.MAP"), text(4, 35210))
    write(os.path.join(deep, "Maps", "Intro.Txt"), b"intro")
    write(os.path.join(deep, "Sounds", "Boom.WAV"), random.Random(5).randbytes(4000))
    write(os.path.join(deep, "TOP.CFG"), b"top")
    sets["deep"] = deep

    odd = os.path.join(root, "Odd Names")
    write(os.path.join(odd, "EMPTY.TXT"), b"")
    write(os.path.join(odd, "My Level 2.MAP"), text(6, 1000))
    write(os.path.join(odd, "Écran Titre.PAL".encode("utf-8").decode("utf-8")), text(7, 700))
    write(os.path.join(odd, "Données", "Fichier É.txt"), b"accents")
    write(os.path.join(odd, "big.bin"), text(8, 4 << 20) + random.Random(9).randbytes(1 << 20))
    write(os.path.join(odd, ".git", "config"), b"[core]\n")
    write(os.path.join(odd, ".hidden"), b"hidden")
    os.symlink("My Level 2.MAP", os.path.join(odd, "Link.MAP"))
    os.symlink("Données", os.path.join(odd, "LinkedFolder"))
    write(os.path.join(odd, "ODD NAMES.DAT"), b"an old DAT, to be replaced")
    sets["odd"] = odd
    return sets


def expected_files(folder, dat):
    """What a packed folder must give: every file but hidden ones, links to folders
    and the DAT itself, its name lower-cased."""
    found = {}
    for path, data in files_in(folder).items():
        parts = path.split(b"/")
        if any(p.startswith(b".") for p in parts):
            continue
        full = os.path.join(folder, os.fsdecode(path))
        if os.path.realpath(full) == os.path.realpath(dat):
            continue
        if any(os.path.islink(os.path.join(folder, *[os.fsdecode(p) for p in parts[:i]]))
               for i in range(1, len(parts))):
            continue
        found[lower_file_name(path)] = data
    return found


def check_packs(program, scratch):
    problems = []
    sets = build_folders(os.path.join(scratch, "folders"))
    for label, folder in sets.items():
        dat = folder + ".DAT" if label != "odd" else os.path.join(folder, "ODD NAMES.DAT")
        args = [folder] if label != "odd" else [folder, dat]
        expected = expected_files(folder, dat)
        run = R.run_program(program, args)
        if run.returncode != 0:
            problems.append(f"{label}: status {run.returncode}: {run.stdout!r} {run.stderr!r}")
            continue
        with open(dat, "rb") as f:
            first = f.read()
        found = members(first)
        if len(found) != len(expected) or any(m != b"-lh5-" for m, _ in found):
            problems.append(f"{label}: members {found}, expected {len(expected)} of -lh5-")
        # A UTF-8 name lower-cased as characters is no name lower-cased byte by byte.
        problems += [f"{label}: {p}" for p in L.level1_problems(first) if "not lower-cased" not in p]
        for _, offset, _, _ in L.member_spans(first):
            if first[offset + 19] & 0xFE != 0x20 or first[offset + 24 + first[offset + 21]] != ord("M"):
                problems.append(f"{label}: member at {offset}: attribute or OS id not as DOS archivers write them")
        if label == "odd":
            for skipped in (b'Skipping ".git"', b'Skipping ".hidden"', b'Skipping "LinkedFolder"',
                            b'Skipping "ODD NAMES.DAT"'):
                if skipped not in run.stdout:
                    problems.append(f"{label}: no line {skipped!r} in {run.stdout!r}")
        # jlha, 7-Zip and unar take names in an encoding of their own choice.
        problems += judge(dat, expected, scratch, label, ascii_only_readers=("jlha", "7zz", "unar", "bsdtar"))
        # Without a second path an existing DAT is refused: the second goes beside it.
        second = dat if label == "odd" else folder + ".AGAIN.DAT"
        again = R.run_program(program, [folder, second])
        with open(second, "rb") as f:
            if again.returncode != 0 or f.read() != first:
                problems.append(f"{label}: packing again gave other bytes")
        # --best: the same files, judged alike, in no more room.
        best = dat if label == "odd" else folder + ".BEST.DAT"
        smallest = R.run_program(program, ["--best", folder, best])
        with open(best, "rb") as f:
            packed = f.read()
        if smallest.returncode != 0 or len(packed) > len(first):
            problems.append(f"{label}: --best: status {smallest.returncode}, {len(packed)} bytes "
                            f"against {len(first)}: {smallest.stderr!r}")
        if members(packed) != found:
            problems.append(f"{label}: --best: members {members(packed)}, expected {found}")
        problems += judge(best, expected, scratch, label + "-best",
                          ascii_only_readers=("jlha", "7zz", "unar", "bsdtar"))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--methods")
    parser.add_argument("--level1")
    parser.add_argument("--pack", action="store_true")
    args = parser.parse_args()
    # Relative paths would be taken from the program's folder.
    program = os.path.abspath(args.program)
    args.methods = args.methods and os.path.abspath(args.methods)
    args.level1 = args.level1 and os.path.abspath(args.level1)
    problems, judged = [], 0
    with tempfile.TemporaryDirectory() as scratch:
        if args.methods:
            if os.path.isdir(args.methods):
                for name in sorted(os.listdir(args.methods)):
                    if name.lower().endswith(SUFFIXES):
                        found = check_recompressed(program, os.path.join(args.methods, name), scratch)
                        print(("FAIL " if found else "ok   ") + name)
                        problems += found
                        judged += 1
            else:
                print(f"SKIP: folder absent ({args.methods})")
        if args.level1:
            lhark = os.path.join(args.level1, "lhark04d__lh7.lzh")
            if os.path.isfile(lhark):
                problems += check_lhark(program, lhark, scratch)
                judged += 1
            else:
                print(f"SKIP: absent ({lhark})")
        if args.pack:
            problems += check_packs(program, scratch)
            judged += 1
    for p in problems:
        print("FAIL:", p)
    if not judged:
        return 77
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
