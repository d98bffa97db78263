#!/usr/bin/env python3
"""How the Windows build replaces a copy's target, under Wine.

    replace.py --program lzhdat.exe --holder lzhdat_hold_file.exe --probe lzhdat_replace_probe.exe \
               --exec-prefix "wine-run.sh PREFIX" --mode wide|8bit

- A target that another program holds open without sharing deletion (as the
  game holds its data file while it runs), sharing reads only or reads and
  writes: the copy ends with the message that names the target, status 255,
  the target unchanged and no scratch file left; once the holder lets go, the
  same copy replaces it.
- A replaced target keeps its attributes (the system attribute; Wine keeps no
  hidden attribute on a name without a leading dot); a read-only target is
  refused before anything is written; in wide-character mode a target that is
  a (Unix) symbolic link stays one, and the file it names is replaced.
- The probe, a replacement half written, then ended early by Ctrl+C sent to
  its console, and by a processor fault under the fault report: the scratch
  file goes, the target stays; after the fault no exit processing runs (an
  atexit function of the probe would leave a file). A Ctrl+C that comes while the rename is under
  way waits for it: the new file is in place, nothing else is left, and the
  process ends by the event (not by the probe's own end, status 4). Wine gives a console only to a program whose
  standard input is a terminal, so the probe gets a pseudo-terminal; Wine
  sends no Ctrl+Break to a process group 0 and no close event when the
  terminal goes, so those two are not tried here. Ended by TerminateProcess,
  as Task Manager ends a task, the probe runs nothing of its own: the delete
  mark set when the scratch file was made removes it (8-bit mode has no such
  mark, and the file stays under its scratch name).

The end-to-end cases run in both modes too: they replace an existing target and
keep the older target when the archive is damaged.
"""
import argparse
import os
import pty
import re
import shlex
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import level1 as L  # noqa: E402
from harness import need, read, run, run_cases, start, wine_path, write  # noqa: E402

OLDER = b"the game's working data archive, older than the copy " * 40
ARCHIVE = L.archive(L.member_with_crc(b"README.TXT", b"read me\r\n"), L.member(b"MAP01.DAT", b"map " * 300))
WAIT = 40.0


class Runner:
    def __init__(self, opts):
        self.prefix = shlex.split(opts.exec_prefix)
        self.opts = opts

    def start(self, program, *args, **kw):
        return start(self.prefix + [program] + list(args), **kw)

    def run(self, program, *args, **kw):
        done = run(self.prefix + [program] + list(args), timeout=WAIT, **kw)
        return done.returncode, done.stdout, done.stderr

    def convert(self, work):
        return self.run(self.opts.program, wine_path(os.path.join(work, "a.lzh")), wine_path(os.path.join(work, "KDR.DAT")))


def converted(runner):
    with tempfile.TemporaryDirectory() as work:
        write(os.path.join(work, "a.lzh"), ARCHIVE)
        status, _, err = runner.convert(work)
        need(status == 0, "a plain copy fails: %r" % err)
        return read(os.path.join(work, "KDR.DAT"))


def held_open(runner, work, share):
    folder = os.path.join(work, "game")
    os.mkdir(folder)
    write(os.path.join(folder, "a.lzh"), ARCHIVE)
    target = os.path.join(folder, "KDR.DAT")
    write(target, OLDER)
    marker = os.path.join(work, "held")
    holder = runner.start(runner.opts.holder, wine_path(target), wine_path(marker), share)
    try:
        end = time.monotonic() + WAIT
        while not os.path.exists(marker):
            need(holder.poll() is None, "the holder ended with status %s before it held the file" % holder.returncode)
            need(time.monotonic() < end, "the holder did not hold the file within %g s" % WAIT)
            time.sleep(0.05)
        status, out, err = runner.convert(folder)
    finally:
        if os.path.exists(marker):
            os.remove(marker)
        holder.communicate(timeout=WAIT)
    want = b'Could not replace "%s": it is in use by another program or cannot be replaced' % wine_path(target).encode()
    need((status, err) == (255, want), "status %d, stderr %r; wanted 255, %r" % (status, err, want))
    need(b"Writing to" in out and b"Done!" not in out, "transcript %r" % out)
    need(read(target) == OLDER, "the held target changed")
    need(sorted(os.listdir(folder)) == ["KDR.DAT", "a.lzh"], "left: %s" % sorted(os.listdir(folder)))
    need(holder.returncode == 0, "the holder ended with status %d" % holder.returncode)

    status, _, err = runner.convert(folder)
    need(status == 0, "once let go, the copy fails: %r" % err)
    need(read(target) == converted(runner), "once let go, the target is not the copy")


def older_target(runner, work, attribute):
    """KDR.DAT holding OLDER with attribute set, the archive beside it."""
    target = os.path.join(work, "KDR.DAT")
    write(target, OLDER)
    write(os.path.join(work, "a.lzh"), ARCHIVE)
    status, _, err = runner.run("attrib", "+" + attribute, wine_path(target))
    need(status == 0, "attrib +%s fails: %r" % (attribute, err))
    return target


def attributes(runner, work):
    target = older_target(runner, work, "s")
    status, _, err = runner.convert(work)
    need(status == 0, "status %d, %r" % (status, err))
    need(read(target) == converted(runner), "the target is not the copy")
    status, out, _ = runner.run("attrib", wine_path(target))
    flags = out.split(b"Z:")[0]
    need(b"S" in flags, "the system attribute is gone: %r" % out)


def symbolic_link(runner, work):
    """The file at the end of the link is replaced; the link stays a link."""
    os.mkdir(os.path.join(work, "game"))
    real = os.path.join(work, "game", "KDR.DAT")
    write(real, OLDER)
    os.symlink("game/KDR.DAT", os.path.join(work, "KDR.DAT"))
    write(os.path.join(work, "a.lzh"), ARCHIVE)
    status, _, err = runner.convert(work)
    need(status == 0, "status %d, %r" % (status, err))
    need(os.path.islink(os.path.join(work, "KDR.DAT")), "the link is gone")
    need(read(real) == converted(runner), "the file the link names is not the copy")
    need(os.listdir(os.path.join(work, "game")) == ["KDR.DAT"], "left: %s" % os.listdir(os.path.join(work, "game")))


def read_only(runner, work):
    """A rename would go through over a read-only file: the copy is refused first."""
    target = older_target(runner, work, "r")
    status, out, err = runner.convert(work)
    want = (b'ERROR: could not open "%s"\r\nIt cannot be written: it is read-only, or permission to write it is '
            b'denied. Make it writable, then try again.\r\n' % wine_path(target).encode())
    need((status, err) == (1, want), "status %d, stderr %r; wanted 1, %r" % (status, err, want))
    need(b"Writing to" not in out, "transcript %r" % out)
    need(read(target) == OLDER, "the read-only target changed")
    need(sorted(os.listdir(work)) == ["KDR.DAT", "a.lzh"], "left: %s" % sorted(os.listdir(work)))
    runner.run("attrib", "-r", wine_path(target))


def probe(runner, work, end):
    target = os.path.join(work, "KDR.DAT")
    write(target, OLDER)
    master, terminal = pty.openpty()
    try:
        status, out, err = runner.run(runner.opts.probe, wine_path(target), end, stdin=terminal)
    finally:
        os.close(terminal)
        os.close(master)
    need(status not in (2, 3), "the probe could not start its replacement (status %d): %r" % (status, err))
    platform = {"wide": b"platform 2", "8bit": b"platform 1"}[runner.opts.mode]
    need(out.startswith(platform), "the probe ran in another character mode: %r" % out[:40])
    need(status != 4, "%s did not end the probe" % end)
    if end == "fault":
        need(status == 255, "status %d after the fault, wanted 255" % status)
    if end == "ctrl-c-in-rename":
        need(read(target) == b"\x5a" * (300 * 1024), "the target is not the probe's whole new file")
    else:
        need(read(target) == OLDER, "the target changed")
    if end == "terminate" and runner.opts.mode == "8bit":
        # Windows 9x has no delete mark: the scratch file stays, named as such.
        left = sorted(os.listdir(work))
        need(len(left) == 2 and re.match(r"^\.lzhdat-\d+-\d+\.tmp$", left[0]), "left: %s" % left)
        return
    need(os.listdir(work) == ["KDR.DAT"], "left: %s" % sorted(os.listdir(work)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--holder", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--exec-prefix", required=True)
    parser.add_argument("--mode", choices=["wide", "8bit"], required=True)
    opts = parser.parse_args()
    runner = Runner(opts)
    cases = [
        ("held open, sharing reads", lambda w: held_open(runner, w, "read")),
        ("held open, sharing reads and writes", lambda w: held_open(runner, w, "readwrite")),
        ("attributes kept", lambda w: attributes(runner, w)),
        ("read-only target refused", lambda w: read_only(runner, w)),
        ("symbolic link followed and kept", lambda w: symbolic_link(runner, w)),
        ("Ctrl+C", lambda w: probe(runner, w, "ctrl-c")),
        ("Ctrl+C during the rename", lambda w: probe(runner, w, "ctrl-c-in-rename")),
        ("processor fault", lambda w: probe(runner, w, "fault")),
        # No handler runs: the delete mark set at the create removes the file.
        ("TerminateProcess, as Task Manager ends a task", lambda w: probe(runner, w, "terminate")),
    ]
    if opts.mode == "8bit":
        # Windows 9x has no links, and no call that tells where one leads.
        print("SKIP symbolic link followed and kept (8bit): no final path in 8-bit mode")
        cases = [c for c in cases if not c[0].startswith("symbolic link")]
    return run_cases(cases, " (%s)" % opts.mode)


if __name__ == "__main__":
    sys.exit(main())
