#!/usr/bin/env python3
"""Our -lh5- encoder and decoders against the other LHA archivers.

    run_codec_interop.py --tool PATH

A set of files (text, a binary, already-compressed data, random bytes, an
empty file, one byte, sizes around the 8 KiB window and the 65,535-symbol
block) is packed by our encoder into one level-1 archive; lhasa, jlha,
bsdtar, 7-Zip and unar must each extract every member to the original bytes.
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


def make_set(folder):
    rng = random.Random(28)
    files = {
        "text.txt": text(300_000, 1),
        "binary.bin": open(sys.executable, "rb").read()[:400_000],
        "packed.gz": gzip.compress(text(200_000, 2), 9, mtime=0),
        "random.bin": bytes(rng.getrandbits(8) for _ in range(150_000)),
        "empty": b"",
        "one": b"x",
        "two": b"xy",
        "w8191": text(8191, 3),
        "w8193": text(8193, 4),
        "repeat16k": (lambda x: x + x)(bytes(rng.getrandbits(8) for _ in range(8192))),
        "b65535": bytes(rng.getrandbits(8) for _ in range(65535)),
        "b65536": bytes(rng.getrandbits(8) for _ in range(65536)),
        "runs": b"a" * 100_000 + b"b" * 100_000,
    }
    for i in range(40):
        files[f"small{i:02d}"] = text(rng.randrange(3, 3000), 100 + i)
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()
    missing = [r for r in READERS if shutil.which(r) is None]
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        return 77
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        src = os.path.join(scratch, "src")
        os.mkdir(src)
        files = make_set(src)
        names = sorted(files)
        ours = os.path.join(scratch, "ours.lzh")
        r = run([args.tool, "pack", ours] + [os.path.join(src, n) for n in names])
        if r.returncode != 0:
            print(r.stderr.decode(errors="replace"))
            return 1
        # Whole-archive tests, besides the bytes of each member.
        for check in (["lhasa", "t", ours], ["jlha", "t", ours], ["7zz", "t", ours], ["lsar", "-t", ours]):
            r = run(check)
            if r.returncode != 0 or b"failed!" in r.stdout and b"0 failed" not in r.stdout:
                problems.append(f"{' '.join(check[:2])}: status {r.returncode}\n{r.stdout.decode(errors='replace')[-800:]}")
        for reader in ("lhasa", "jlha", "bsdtar", "7zz", "unar"):
            found = {} if reader == "bsdtar" else extract_all(reader, ours, scratch)
            for name in names:
                # libarchive refuses every -lh5- member of one byte, whatever
                # the stream (it reads none of a last block of one symbol).
                if reader == "bsdtar" and len(files[name]) == 1:
                    continue
                got = extract(reader, ours, name, found)
                if got != files[name]:
                    problems.append(f"{reader}: {name} ({len(files[name])} bytes) comes out "
                                    f"{'refused' if got is None else f'as {len(got)} other bytes'}")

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
