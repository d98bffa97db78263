#!/usr/bin/env python3
"""Standard handles that lead nowhere, under Wine.

    std_handles.py --program lzhdat.exe --probe lzhdat_std_probe.exe --exec-prefix "wine-run.sh PREFIX"

Started with no console and standard handles that are 0, INVALID_HANDLE_VALUE
or values open only in the starting process (so the program's first files may
get the same values), lzhdat.exe must do the same work as with real streams:
an archive converted in place and a copy hold the same bytes as after a plain
run, and a damaged archive ends the run with status 255, no copy made and the
source as it was; its messages go nowhere, never into a file.
"""
import argparse
import os
import shlex
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import level1 as L  # noqa: E402
from harness import need, read, run, run_cases, wine_path, write  # noqa: E402

ARCHIVE = L.archive(L.member_with_crc(b"README.TXT", b"read me\r\n"), L.member(b"MAP01.DAT", b"map " * 300),
                    L.member(b"SOUND.VOC", b"\x80" * 900, method=b"-lh0-"))
# Cut inside the second member's data.
DAMAGED = ARCHIVE[:len(ARCHIVE) // 2]
WAIT = 40.0


class Runner:
    def __init__(self, opts):
        self.prefix = shlex.split(opts.exec_prefix)
        self.opts = opts

    def plain(self, *paths):
        done = run(self.prefix + [self.opts.program] + [wine_path(p) for p in paths], timeout=WAIT)
        need(done.returncode == 0, "a plain run fails: %r" % done.stderr)

    def nowhere(self, mode, *paths):
        command = " ".join('"%s"' % wine_path(p) for p in (self.opts.program,) + paths)
        done = run(self.prefix + [self.opts.probe, mode, command], timeout=WAIT)
        return done.returncode


def expected(runner, work):
    """The bytes of a plain in-place run and of a plain copy."""
    write(os.path.join(work, "plain.lzh"), ARCHIVE)
    runner.plain(os.path.join(work, "plain.lzh"))
    write(os.path.join(work, "plain-source.lzh"), ARCHIVE)
    runner.plain(os.path.join(work, "plain-source.lzh"), os.path.join(work, "plain.dat"))
    return read(os.path.join(work, "plain.lzh")), read(os.path.join(work, "plain.dat"))


def case(runner, work, mode):
    in_place, copy = expected(runner, work)
    archive, source, target = (os.path.join(work, n) for n in ("a.lzh", "b.lzh", "b.dat"))
    write(archive, ARCHIVE)
    write(source, ARCHIVE)
    need(runner.nowhere(mode, archive) == 0, "in place: status is not 0")
    need(read(archive) == in_place, "in place: the archive differs from a plain run's")
    need(runner.nowhere(mode, source, target) == 0, "copy: status is not 0")
    need(read(target) == copy, "copy: the target differs from a plain run's")
    need(read(source) == ARCHIVE, "copy: the source changed")

    damaged, cut_target = os.path.join(work, "cut.lzh"), os.path.join(work, "cut.dat")
    write(damaged, DAMAGED)
    need(runner.nowhere(mode, damaged, cut_target) == 255, "damaged: status is not 255")
    need(not os.path.exists(cut_target), "damaged: a copy was left")
    need(read(damaged) == DAMAGED, "damaged: the source changed")
    left = sorted(n for n in os.listdir(work) if ".tmp" in n)
    need(not left, "scratch files left: %s" % left)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--exec-prefix", required=True)
    opts = parser.parse_args()
    runner = Runner(opts)
    modes = [("0", "null"), ("INVALID_HANDLE_VALUE", "invalid"), ("values open only in the parent", "stale")]
    return run_cases([("standard handles " + label, lambda w, m=mode: case(runner, w, m)) for label, mode in modes])


if __name__ == "__main__":
    sys.exit(main())
