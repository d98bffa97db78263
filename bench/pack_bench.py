"""A folder packed into a DAT, by default and with --best, against jlha a1o5
and tar piped into gzip -6.

The folder (200 files, 50 MB, in a few subfolders) is built once under
build/bench/data/pack-folder from a fixed seed: text like a mod's scripts
and maps, structured binary tables, and already-compressed (random) data, in
the shares of a typical mod. Every command is timed in one hyperfine run;
the sizes are those of the files each one writes. Needs jlha, tar, gzip.
"""
import os
import random
import shutil
import sys

FILES = 200
TOTAL = 50 * 1000 * 1000
WORDS = [b"castle", b"level", b"dragon", b"map", b"tile", b"door", b"KESTRAVELMODRIN", b"\r\n", b"0", b"17",
         b"=", b"spawn", b"north", b"gold", b"the", b"of"]


def content(rng, kind, size):
    if kind == "text":
        out = bytearray()
        while len(out) < size:
            out += b" ".join(rng.choice(WORDS) for _ in range(64)) + b"\r\n"
        return bytes(out[:size])
    if kind == "table":
        out = bytearray()
        row = 0
        while len(out) < size:
            out += row.to_bytes(4, "little") + bytes([rng.randrange(8)] * 4) + rng.randbytes(2) + bytes(6)
            row += 1
        return bytes(out[:size])
    return rng.randbytes(size)


def build_folder(root):
    """The folder, made once; its path."""
    folder = os.path.join(root, "pack-folder")
    marker = os.path.join(root, "pack-folder.done")
    if os.path.exists(marker):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    rng = random.Random(29)
    weights = [rng.paretovariate(1.2) for _ in range(FILES)]
    scale = TOTAL / sum(weights)
    sizes = [max(1, int(w * scale)) for w in weights]
    sizes[0] += TOTAL - sum(sizes)
    for i, size in enumerate(sizes):
        kind = rng.choices(["text", "table", "packed"], [6, 2, 2])[0]
        sub = rng.choice(["", "Maps", "Maps/Dungeon", "Sounds", "Gfx", "Text"])
        name = "%s%03d.%s" % (rng.choice(["LEVEL", "Tile", "snd", "README"]), i,
                              {"text": "TXT", "table": "MAP", "packed": "OGG"}[kind])
        path = os.path.join(folder, sub, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content(rng, kind, size))
    open(marker, "w").close()
    return folder


def run(program, data, runs, hyperfine, peak_kib, fmt_time, q):
    """Times the four, prints and returns the Markdown table."""
    for tool in ("jlha", "tar", "gzip"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: apt-get install jlha-utils tar gzip")
    folder = build_folder(data)
    dat, best, lzh, tgz = (os.path.join(data, n) for n in ("pack.dat", "pack-best.dat", "pack-jlha.lzh", "pack.tar.gz"))
    out = os.path.join(data, "pack-stdout.txt")
    files = sum(len(names) for _, _, names in os.walk(folder))
    total = sum(os.path.getsize(os.path.join(r, n)) for r, _, names in os.walk(folder) for n in names)
    commands = [
        ("lzhdat <folder> <dat>", f"{q(program)} {q(folder)} {q(dat)} > {q(out)}"),
        ("lzhdat --best <folder> <dat>", f"{q(program)} --best {q(folder)} {q(best)} > {q(out)}"),
        ("jlha a1o5", f"cd {q(folder)} && jlha a1o5q {q(lzh)} * > {q(out)}"),
        ("tar piped into gzip -6", f"tar -cf - -C {q(folder)} . | gzip -6 > {q(tgz)}"),
    ]
    prepare = [f"rm -f {q(dat)}", f"rm -f {q(best)}", f"rm -f {q(lzh)}", f"rm -f {q(tgz)}"]
    medians = hyperfine("pack", commands, runs, prepare)
    sizes = [os.path.getsize(p) for p in (dat, best, lzh, tgz)]
    peak = peak_kib([program, folder, dat], out)
    rows = [
        f"Packing a folder of {files} files, {total:,} bytes (bench/pack_bench.py, {runs} runs, medians):",
        "",
        "| Command | time | size | size / lzhdat |",
        "|---|---:|---:|---:|",
    ]
    for (name, _), median, size in zip(commands, medians, sizes):
        rows.append(f"| {name} | {fmt_time(median)} | {size:,} | {size / sizes[0]:.3f} |")
    rows += [
        "",
        f"lzhdat time / jlha: {medians[0] / medians[2]:.2f} x; / tar piped into gzip -6: {medians[0] / medians[3]:.2f} x; "
        f"with --best: {medians[1] / medians[2]:.2f} x and {medians[1] / medians[3]:.2f} x. "
        f"Peak memory of lzhdat: {peak:,} KiB.",
    ]
    text = "\n".join(rows) + "\n"
    print(text)
    return text
