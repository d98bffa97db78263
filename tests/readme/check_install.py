#!/usr/bin/env python3
"""cmake --install puts lzhdat into <prefix>/bin, and relative paths are then
taken from that folder: a line before the pass says so, and an open failure
names the file in the starting folder.

    check_install.py --build build/release --cmake cmake
"""
import argparse
import os
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--cmake", default="cmake")
    opts = parser.parse_args()
    problems = []
    with tempfile.TemporaryDirectory(prefix="lzhdat-install-") as root:
        prefix = os.path.join(root, "prefix")
        done = subprocess.run([opts.cmake, "--install", opts.build, "--prefix", prefix], capture_output=True,
                              timeout=120)
        if done.returncode != 0:
            print("FAIL cmake --install: %r" % done.stderr)
            return 1
        program = os.path.join(prefix, "bin", "lzhdat")
        if not os.access(program, os.X_OK):
            print("FAIL no program at %s; installed: %r" % (program, sorted(
                os.path.relpath(os.path.join(r, n), prefix) for r, _, ns in os.walk(prefix) for n in ns)))
            return 1
        mods = os.path.join(root, "mods")
        os.mkdir(mods)
        with open(os.path.join(mods, "rel.lzh"), "wb") as f:
            f.write(b"\0")
        run = subprocess.run([program, "rel.lzh"], cwd=mods, capture_output=True, timeout=20)
        want = (b'Relative paths are taken from the program\'s folder, "%s", not from the folder the run was started '
                b'in.\nERROR: could not open "rel.lzh"\nIt is in the folder the run was started in: give the full '
                b'path, "%s".\n' % (os.fsencode(os.path.dirname(program)), os.fsencode(os.path.join(mods, "rel.lzh"))))
        if (run.returncode, run.stderr) != (1, want):
            problems.append("run from %s: status %d, stderr %r; wanted 1, %r" % (mods, run.returncode, run.stderr,
                                                                                 want))
        with open(os.path.join(mods, "rel.lzh"), "rb") as f:
            if f.read() != b"\0":
                problems.append("rel.lzh changed")
    for p in problems:
        print("FAIL " + p)
    print("PASS installed into <prefix>/bin" if not problems else "%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
