#!/usr/bin/env python3
"""Our -lh5- encoder and decoders against the other LHA archivers.

    run_codec_interop.py --tool PATH [--fixtures DIR]

A set of files (text, a binary, already-compressed data, random bytes, an
empty file, files of one and two bytes, runs that end a stream in a match
of no position bits, sizes around the 8 KiB window and the 65,535-symbol
block, many small files, and the long text of the -lh7- fixture where DIR
holds it) is packed by our encoder, at each effort, into a level-1 archive;
lhasa, jlha, bsdtar, 7-Zip and unar must each extract every member to the
original bytes.
Then jlha packs the same files with -lh5-, -lh6- and -lh7- and our decoders
must give back the same bytes. Any of the five missing: exit 77 (skip).
"""
import argparse
import gzip
import os
import random
import shutil
import subprocess
import sys
import tempfile

READERS = ("lhasa", "jlha", "bsdtar", "7zz", "lsar", "unar")
ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TZ="UTC")


def run(args, cwd=None):
    return subprocess.run(args, capture_output=True, env=ENV, cwd=cwd, timeout=300, stdin=subprocess.DEVNULL)


def text(n, seed):
    rng = random.Random(seed)
    words = ("the member archive header of level a and data KESTRAVELMODRIN is to in lzhdat compressed "
             "window block symbol position table length literal").split()
    out = []
    size = 0
    while size < n:
        w = rng.choice(words) + rng.choice(" \n    ,. ")
        out.append(w)
        size += len(w)
    return "".join(out).encode()[:n]


def fixture_text(tool, fixtures, scratch):
    """long.txt of the -lh7- fixture (1.2 MB, ending in a long run), or None."""
    archive = os.path.join(fixtures or "", "lha-methods", "lha_unix114i__lh7_long.lzh")
    if not fixtures or not os.path.exists(archive):
        return None
    out = tempfile.mkdtemp(dir=scratch)
    if run([tool, "unpack", archive, out]).returncode != 0:
        raise RuntimeError(f"our decoders refuse {archive}")
    with open(os.path.join(out, "long.txt"), "rb") as f:
        return f.read()


def make_set(folder, long_text):
    rng = random.Random(28)
    files = {
        "text.txt": text(300_000, 1),
        "binary.bin": open(sys.executable, "rb").read()[:400_000],
        "packed.gz": gzip.compress(text(200_000, 2), 9, mtime=0),
        "random.bin": bytes(rng.getrandbits(8) for _ in range(150_000)),
        "empty": b"",
        "one": b"x",
        "one0": b"\0",
        "aa": b"aa",
        "two": b"xy",
        "zeros1000": bytes(1000),
        "zeros5000": bytes(5000),
        "w8191": text(8191, 3),
        "w8193": text(8193, 4),
        "repeat16k": (lambda x: x + x)(bytes(rng.getrandbits(8) for _ in range(8192))),
        "b65535": bytes(rng.getrandbits(8) for _ in range(65535)),
        "b65536": bytes(rng.getrandbits(8) for _ in range(65536)),
        "runs": b"a" * 100_000 + b"b" * 100_000,
    }
    # Small files of three kinds, where a stream's end falls anywhere in its
    # last byte: text, two letters, and mostly one letter with random bytes.
    for i in range(150):
        n = rng.randrange(3, 6000)
        if i % 3 == 0:
            data = text(n, 100 + i)
        elif i % 3 == 1:
            data = bytes(rng.choice(b"ab") for _ in range(n))
        else:
            data = bytes(rng.getrandbits(8) if rng.random() < 0.05 else 65 for _ in range(n))
        files[f"small{i:03d}"] = data
    if long_text is not None:
        files["long.txt"] = long_text
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return files


def extract_all(reader, archive, scratch):
    """What the reader makes of every member: {name: bytes}, {} if it fails."""
    out = tempfile.mkdtemp(dir=scratch)
    if reader in ("lhasa", "jlha"):
        r = run([reader, f"xqfw={out}", archive])
    elif reader == "7zz":
        r = run(["7zz", "x", "-y", f"-o{out}", archive])
    elif reader == "unar":
        r = run(["unar", "-q", "-f", "-o", out, "-D", archive])
    else:
        raise ValueError(reader)
    found = {}
    for name in os.listdir(out):
        with open(os.path.join(out, name), "rb") as f:
            found[name] = f.read()
    return found


def extract(reader, archive, name, found):
    """What the reader makes of one member, or None."""
    if reader == "bsdtar":
        r = run(["bsdtar", "-xOf", archive, name])
        return r.stdout if r.returncode == 0 else None
    return found.get(name)


def judge_ours(tool, effort, files, names, src, scratch):
    """Our archive of the set at one effort, judged by every reader."""
    problems = []
    ours = os.path.join(scratch, f"ours-{effort}.lzh")
    options = ["--small"] if effort == "small" else []
    r = run([tool, "pack"] + options + [ours] + [os.path.join(src, n) for n in names])
    if r.returncode != 0:
        return [f"pack {effort}: {r.stderr.decode(errors='replace')}"]
    # Whole-archive tests, besides the bytes of each member.
    for check in (["lhasa", "t", ours], ["jlha", "t", ours], ["7zz", "t", ours], ["lsar", "-t", ours]):
        r = run(check)
        if r.returncode != 0 or b"failed!" in r.stdout and b"0 failed" not in r.stdout:
            problems.append(f"{effort}, {' '.join(check[:2])}: status {r.returncode}\n"
                            f"{r.stdout.decode(errors='replace')[-800:]}")
    for reader in ("lhasa", "jlha", "bsdtar", "7zz", "unar"):
        found = {} if reader == "bsdtar" else extract_all(reader, ours, scratch)
        for name in names:
            got = extract(reader, ours, name, found)
            if got != files[name]:
                problems.append(f"{effort}, {reader}: {name} ({len(files[name])} bytes) comes out "
                                f"{'refused' if got is None else f'as {len(got)} other bytes'}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--fixtures")
    args = parser.parse_args()
    missing = [r for r in READERS if shutil.which(r) is None]
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        return 77
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        src = os.path.join(scratch, "src")
        os.mkdir(src)
        long_text = fixture_text(args.tool, args.fixtures, scratch)
        if long_text is None:
            print("SKIP part: no -lh7- fixture, so no long text")
        files = make_set(src, long_text)
        names = sorted(files)
        for effort in ("fast", "small"):
            problems += judge_ours(args.tool, effort, files, names, src, scratch)

        # jlha's -lh5-, -lh6-, -lh7- (and -lh0- where it stores) through our decoders.
        for method in ("5", "6", "7"):
            archive = os.path.join(scratch, f"jlha{method}.lzh")
            r = run(["jlha", f"a1o{method}q", archive] + names, cwd=src)
            if r.returncode != 0:
                problems.append(f"jlha a1o{method}: status {r.returncode}")
                continue
            out = os.path.join(scratch, f"out{method}")
            os.mkdir(out)
            r = run([args.tool, "unpack", archive, out])
            if r.returncode != 0:
                problems.append(f"our decoders on jlha a1o{method}: {r.stderr.decode(errors='replace')}")
            for name in names:
                path = os.path.join(out, name)
                if not os.path.exists(path) or open(path, "rb").read() != files[name]:
                    problems.append(f"our decoders on jlha a1o{method}: {name} differs")
    for p in problems:
        print("FAIL: " + p)
    print(f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
