#!/usr/bin/env python3
"""How a copy replaces its target, seen from outside the program (Linux).

    run_replace.py --program build/release/src/lzhdat [--only TEXT]

A copy writes a scratch file beside its target and renames it over the target
only when it is complete. Whatever ends a run early, the target must then be
byte for byte what it was (or still absent) and no scratch file may be left:

- the signals SIGINT, SIGTERM and SIGHUP while the run waits on a FIFO source,
  and every signal that ends a process by default and that a program may
  catch (one table, END_SIGNALS) while it waits on a full output pipe with the
  scratch file half written; the run must end by the signal. SIGKILL at the
  same points leaves the target whole; the scratch file, which has no name
  until it is complete (O_TMPFILE), leaves nothing, after SIGKILL and signal
  33 (which no program can catch) too, for a copy and a rewrite, on ext4 and
  on tmpfs; where the file system has no unnamed files (a preloaded fault),
  a named one is made, and SIGKILL leaves it under its short name. A signal
  while the rename is under way (held there by strace) ends the run once the
  new target is in place, and nothing is removed after the rename;
- a file-size limit (ulimit -f) with SIGXFSZ at its default, as shells leave
  it: the write fails, the scratch file goes;
- failures made to order by a preloaded helper (--faults): a seek that fails
  after the kernel's copy, memory running out right after the scratch file is
  made;
- a disk that fills up (a small tmpfs in a mount namespace of its own, when
  the machine allows one) inside the data, and when the last bytes are
  written out;
- targets that cannot be written or replaced (checked as an ordinary user
  when run as root): a read-only file, a file in a read-only folder, a folder
  where no file can be made, a directory, a file another user owns in a
  sticky folder (the rename is refused).

And a copy that succeeds keeps what belongs to the target: its permission
bits, its owner, a symbolic link as a link, the other names of a hard-linked
file; a new target gets 0666 less the umask; a FIFO or a character device is
written directly. Under strace the scratch file is made with mode 0600 and
synced before the rename, and the folder after it; the in-place pass syncs the
archive before "Done!"; the excerpts are printed.

In place and at the start: a run with descriptor 0, 1 or 2 closed does its
work and writes no message into a file; an archive that standard output or
standard error appends to is refused before anything is written; a header
that ulimit -f cuts, or that a signal meets between its two writes (held
there by strace), is left wholly old or wholly new, its checksum and CRC with
it. A POSIX ACL is kept, and names of 250 bytes are copied and rewritten.

On FAT (an image made by mkfs.vfat, mounted with fusefat; skipped where FUSE
is missing), which keeps no mode or owner: a copy, an in-place rewrite and the
in-place pass succeed. As another user, a target whose owner cannot be kept
loses its set-id bits. Every run as another user starts a copy of the program
in a folder that user can reach.

Every run starts with the signal dispositions a shell gives (all at their
defaults): Python's own ignored SIGPIPE and SIGXFSZ are reset for the child.
"""
import argparse
import fcntl
import os
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import level1 as L  # noqa: E402
from harness import Problem, Skip, listing, need, read, run, run_cases, start, write  # noqa: E402

# A scratch file's name: short, in the target's folder, whatever the target.
SCRATCH = re.compile(r"^\.lzhdat-\d+-\d+\.tmp$")
# The scratch file the run has open, named or not: an unnamed one (O_TMPFILE)
# shows in /proc as "#<inode> (deleted)".
OPEN_SCRATCH = re.compile(r"/(#\d+ \(deleted\)|\.lzhdat-\d+-\d+\.tmp)$")
NOBODY = 65534
OLDER = b"an older file in the copy's place " * 100
SMALL = L.archive(L.member_with_crc(b"README.TXT", b"read me\r\n"), L.member(b"MAP01.DAT", b"map " * 300))
# A first member of 300 KiB goes to the file at once (the kernel copies it),
# then many small ones, each with a line of output.
BIG = bytes(range(256)) * 1200
MANY = L.archive(L.member(b"FIRST.BIN", BIG), *[L.member(b"M%04d.TXT" % i, b"x" * 10) for i in range(600)])
WAIT = 10.0
# How long strace holds the rename at its end, for a signal to come then.
RENAME_HELD = 10.0
# Every signal whose default ends a process and that a program may catch,
# but the faults (the fault report's) and SIGXFSZ (ignored, see its case).
END_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
               signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU, signal.SIGPOLL, signal.SIGPWR,
               signal.SIGSYS, signal.SIGABRT, signal.SIGRTMIN, signal.SIGRTMAX]


def as_nobody():
    """preexec: an ordinary user, for whom permissions hold."""
    os.setgid(NOBODY)
    os.setuid(NOBODY)


class Suite:
    def __init__(self, program, reachable):
        self.program = program
        # A copy of the program in a folder every user can enter, for the
        # runs as another user: the build folder may lie in a home of 0700.
        self.reachable = reachable
        self.converted = {}

    def run(self, args, user=None, umask=None, then=None, **kw):
        def child():
            if umask is not None:
                os.umask(umask)
            if then is not None:
                then()
            if user is not None:
                user()
        program = self.program if user is None else self.reachable
        return run([program] + args, then=child, **kw)

    def convert(self, archive):
        """What a successful copy of archive holds."""
        if archive not in self.converted:
            with tempfile.TemporaryDirectory() as work:
                write(os.path.join(work, "a.lzh"), archive)
                done = self.run([os.path.join(work, "a.lzh"), os.path.join(work, "b.dat")])
                need(done.returncode == 0, "the plain copy fails: %r" % done.stderr)
                self.converted[archive] = read(os.path.join(work, "b.dat"))
        return self.converted[archive]

    def expect_refused(self, work, source, target, message, status, user=None):
        """The run ends with message and status; the folder holds what it held."""
        before = {name: read(os.path.join(work, name)) for name in listing(work)
                  if os.path.isfile(os.path.join(work, name))}
        names = listing(work)
        done = self.run([source, target], user=user)
        need((done.returncode, done.stderr) == (status, message),
             "status %d, stderr %r; wanted %d, %r" % (done.returncode, done.stderr, status, message))
        need(b"Done!" not in done.stdout, "Done! printed")
        need(listing(work) == names, "the folder holds %s, it held %s" % (listing(work), names))
        for name, data in before.items():
            need(read(os.path.join(work, name)) == data, "%s changed" % name)


# ---- Early ends ------------------------------------------------------------

def wait_for(condition, what):
    end = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > end:
            raise Problem("no %s within %g s" % (what, WAIT))
        time.sleep(0.01)


def process_state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def scratch_files(folder):
    return [n for n in listing(folder) if SCRATCH.match(n)]


def open_scratch(pid, folder):
    """The /proc path of the scratch file that pid has open in folder, or None."""
    fds = "/proc/%d/fd" % pid
    try:
        for fd in os.listdir(fds):
            try:
                where = os.readlink(os.path.join(fds, fd))
            except OSError:
                continue
            if where.startswith(folder + "/") and OPEN_SCRATCH.search(where):
                return os.path.join(fds, fd)
    except OSError:
        pass
    return None


def early_end(suite, work, point, sig, env=None, named=False):
    """named: the file system (here a preloaded fault) has no unnamed files,
    so the scratch file has its name from the start."""
    source = os.path.join(work, "source.lzh")
    target = os.path.join(work, "KDR.DAT")
    write(target, OLDER)
    reader, writer = os.pipe()
    feeder = None
    if point == "fifo":
        # The writer sends half an archive and keeps its end open: the run
        # waits in its read before anything of the target is touched.
        os.mkfifo(source)

        def feed():
            with open(source, "wb") as f:
                f.write(SMALL[:40])
                f.flush()
                stop.wait(WAIT)
        stop = threading.Event()
        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
    else:
        # Output into a pipe of one page that nobody reads: the run stops in
        # a write of its messages, members into the copy.
        write(source, MANY)
        fcntl.fcntl(writer, 1031, 4096)  # F_SETPIPE_SZ
    proc = start([suite.program, source, target], stdout=writer, stderr=subprocess.DEVNULL, env=env)
    os.close(writer)
    try:
        if point == "output":
            wait_for(lambda: open_scratch(proc.pid, work), "scratch file")
            scratch = open_scratch(proc.pid, work)
            wait_for(lambda: os.stat(scratch).st_size >= len(BIG) and process_state(proc.pid) == "S",
                     "blocked write with the big member in the scratch file")
            need(len(scratch_files(work)) == (1 if named else 0),
                 "while written, the folder holds %s" % listing(work))
        else:
            wait_for(lambda: process_state(proc.pid) == "S", "blocked read")
            need(scratch_files(work) == [], "a scratch file before the source is read")
        os.kill(proc.pid, sig)
        proc.wait(WAIT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(reader)
        if feeder is not None:
            stop.set()
            feeder.join(WAIT)
    need(proc.returncode == -sig, "exit status %d, wanted the signal's (%d)" % (proc.returncode, -sig))
    need(read(target) == OLDER, "the target changed")
    left = [n for n in listing(work) if n not in ("KDR.DAT", "source.lzh")]
    if sig == signal.SIGKILL and point == "output" and named:
        need(len(left) == 1 and SCRATCH.match(left[0]), "after SIGKILL %s is left, wanted one scratch file" % left)
    else:
        need(left == [], "left in the folder: %s" % left)


def early_end_lh5(suite, work, what, sig):
    """A run that writes -lh5- members (a folder packed, an archive copied with
    --lh5) stopped by a signal while its output blocks: the DAT is as it was,
    and nothing is left, not even the unnamed file the -lh5- data waits in."""
    target = os.path.join(work, "KDR.DAT")
    write(target, OLDER)
    if what == "pack":
        source = os.path.join(work, "Mod")
        os.mkdir(source)
        write(os.path.join(source, "FIRST.BIN"), BIG)
        for i in range(600):
            write(os.path.join(source, "M%04d.TXT" % i), b"x" * 10)
        argv = [suite.program, source, target]
    else:
        source = os.path.join(work, "source.lzh")
        crc = L.crc16(b"x" * 10)
        write(source, L.archive(L.member(b"FIRST.BIN", BIG, method=b"-lh0-", crc=L.crc16(BIG)),
                                *[L.member(b"M%04d.TXT" % i, b"x" * 10, method=b"-lh0-", crc=crc) for i in range(600)]))
        argv = [suite.program, "--lh5", source, target]
    reader, writer = os.pipe()
    fcntl.fcntl(writer, 1031, 4096)  # F_SETPIPE_SZ
    proc = start(argv, stdout=writer, stderr=subprocess.DEVNULL)
    os.close(writer)
    try:
        wait_for(lambda: open_scratch(proc.pid, work) and process_state(proc.pid) == "S", "blocked write with a scratch file")
        os.kill(proc.pid, sig)
        proc.wait(WAIT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(reader)
    need(proc.returncode == -sig, "exit status %d, wanted the signal's (%d)" % (proc.returncode, -sig))
    need(read(target) == OLDER, "the target changed")
    # Both scratch files have no name until they are complete: even SIGKILL
    # leaves nothing.
    left = [n for n in listing(work) if n not in ("KDR.DAT", os.path.basename(source))]
    need(left == [], "left in the folder: %s" % left)


def file_changed_while_packed(suite, work, change):
    """Sizes are taken before the DAT is begun, each file read once after: a
    file that grows or shrinks in between fails the run, and the DAT stays
    as it was."""
    target = os.path.join(work, "KDR.DAT")
    write(target, OLDER)
    source = os.path.join(work, "Mod")
    os.mkdir(source)
    write(os.path.join(source, "FIRST.BIN"), BIG)
    for i in range(600):
        write(os.path.join(source, "M%04d.TXT" % i), b"x" * 10)
    last = os.path.join(source, "M0599.TXT")
    reader, writer = os.pipe()
    fcntl.fcntl(writer, 1031, 4096)  # F_SETPIPE_SZ
    proc = start([suite.program, source, target], stdout=writer, stderr=subprocess.PIPE)
    os.close(writer)
    try:
        wait_for(lambda: open_scratch(proc.pid, work) and process_state(proc.pid) == "S", "blocked write with a scratch file")
        write(last, b"x" * (20 if change == "grows" else 5))
        out = b""
        while True:
            chunk = os.read(reader, 65536)
            if not chunk:
                break
            out += chunk
        err = proc.stderr.read()
        proc.wait(WAIT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(reader)
    then = b"more" if change == "grows" else b"5"
    need(proc.returncode == 255, "exit status %d, wanted 255" % proc.returncode)
    need(err.startswith(b'Cannot pack "M0599.TXT": it changed while it was read (it had 10 bytes, then ' + then),
         "standard error %r" % err)
    need(b"Done!" not in out, "it said Done!")
    need(read(target) == OLDER, "the target changed")
    left = [n for n in listing(work) if n not in ("KDR.DAT", "Mod")]
    need(left == [], "left in the folder: %s" % left)


# ---- A file-size limit -----------------------------------------------------

def file_size_limit(suite, work):
    """ulimit -f 100 in a shell: SIGXFSZ at its default, writes past the
    limit refused. A copy and an in-place rewrite of 300 KiB fail as writes."""
    limit = 100 * 1024
    target = os.path.join(work, "KDR.DAT")
    write(target, OLDER)
    source = os.path.join(work, "source.lzh")
    write(source, MANY)
    archive = os.path.join(work, "MOD.LZH")
    level0 = L.archive(L.level0_member(b"FIRST.BIN", BIG))
    write(archive, level0)

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    for args in ([source, target], [archive]):
        done = run([suite.program] + args, then=limited)
        need((done.returncode, done.stderr) == (255, b"Error writing to stream\n"),
             "%s: status %d, stderr %r" % (" ".join(os.path.basename(a) for a in args), done.returncode, done.stderr))
    need(read(target) == OLDER, "the copy's target changed")
    need(read(archive) == level0, "the archive to rewrite changed")
    need(listing(work) == ["KDR.DAT", "MOD.LZH", "source.lzh"], "left: %s" % listing(work))


def fault_env(suite, fault):
    return dict(os.environ, LD_PRELOAD=suite.faults, LZHDAT_FAULT=fault,
                ASAN_OPTIONS=(os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":"))


def with_fault(suite, fault, args):
    return run([suite.program] + args, env=fault_env(suite, fault))


def each_road(suite, work, fault):
    """A copy over an older file and one onto a new name, where the system
    refuses what the fault says: the scratch file is made another way, and
    nothing of it is left."""
    target = os.path.join(work, "KDR.DAT")
    write(target, OLDER, 0o640)
    source = os.path.join(work, "source.lzh")
    write(source, SMALL)
    for name in ("KDR.DAT", "NEW.DAT"):
        done = with_fault(suite, fault, [source, os.path.join(work, name)])
        need(done.returncode == 0, "%s: status %d, %r" % (name, done.returncode, done.stderr))
        need(read(os.path.join(work, name)) == suite.convert(SMALL), "%s: not the converted archive" % name)
    need(stat.S_IMODE(os.stat(target).st_mode) == 0o640, "the mode changed")
    need(listing(work) == ["KDR.DAT", "NEW.DAT", "source.lzh"], "left: %s" % listing(work))


def seek_fails_after_copy(suite, work):
    """The first member goes through the kernel; the target's seek past it
    fails (the source, read through a window, seeks in memory): the run must
    stop there, not write anywhere else."""
    target = os.path.join(work, "KDR.DAT")
    write(target, OLDER)
    source = os.path.join(work, "source.lzh")
    write(source, MANY)
    done = with_fault(suite, "seek-after-copy", [source, target])
    need((done.returncode, done.stderr) == (255, b"Error writing to stream\n"),
         "status %d, stderr %r" % (done.returncode, done.stderr))
    need(read(target) == OLDER, "the target changed")
    need(listing(work) == ["KDR.DAT", "source.lzh"], "left: %s" % listing(work))


def out_of_memory_after_create(suite, work, name):
    """The scratch file exists before anything else of its replacement: a
    failure right then must remove it too."""
    target = os.path.join(work, name)
    if name == "KDR.DAT":
        write(target, OLDER)
    source = os.path.join(work, "source.lzh")
    write(source, SMALL)
    done = with_fault(suite, "alloc-after-open", [source, target])
    need((done.returncode, done.stderr) == (255, b"Out of memory\n"), "status %d, stderr %r" % (done.returncode, done.stderr))
    need(name != "KDR.DAT" or read(target) == OLDER, "the target changed")
    want = ["KDR.DAT", "source.lzh"] if name == "KDR.DAT" else ["source.lzh"]
    need(listing(work) == want, "left: %s" % listing(work))


# ---- A disk that fills up --------------------------------------------------

FULL_DISK_SCRIPT = r'''
set -eu
mount -t tmpfs -o size=$SIZE tmpfs "$DISK"
cp "$WORK/older" "$DISK/KDR.DAT"
if [ "$FILL" = yes ]; then
  # Every block taken, so even the first bytes written out fail.
  dd if=/dev/zero of="$DISK/filler" bs=4096 2>/dev/null || true
fi
status=0
"$PROGRAM" "$WORK/source.lzh" "$DISK/$NAME" >"$WORK/out" 2>"$WORK/err" || status=$?
echo "$status" >"$WORK/status"
rm -f "$DISK/filler"
ls -A "$DISK" >"$WORK/listing"
cp "$DISK/KDR.DAT" "$WORK/after"
'''


def full_disk(suite, work, size, archive, fill, name):
    disk = os.path.join(work, "disk")
    os.mkdir(disk)
    write(os.path.join(work, "older"), OLDER)
    write(os.path.join(work, "source.lzh"), archive)
    env = dict(os.environ, SIZE=size, DISK=disk, WORK=work, PROGRAM=suite.program, FILL=fill, NAME=name)
    done = run(["unshare", "-m", "sh", "-c", FULL_DISK_SCRIPT], env=env)
    need(done.returncode == 0, "the tmpfs run failed: %r" % done.stderr)
    status = int(read(os.path.join(work, "status")))
    err = read(os.path.join(work, "err"))
    need((status, err) == (255, b"Error writing to stream\n"), "status %d, stderr %r" % (status, err))
    need(read(os.path.join(work, "listing")).split() == [b"KDR.DAT"],
         "the disk holds %r" % read(os.path.join(work, "listing")).split())
    need(read(os.path.join(work, "after")) == OLDER, "KDR.DAT changed")


def tmpfs_possible():
    probe = subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt"],
                           capture_output=True) if shutil.which("unshare") else None
    return probe is not None and probe.returncode == 0


# ---- Start-up and in place: what never lands in a file ------------------------

NOTE = (b"The headers before that point were converted and stay so; the rest of the archive is as it was. Once the "
        b"cause is put right, run lzhdat on it again to convert the rest.\n")


def closed_stream(suite, work, fd, copy):
    """A run started with descriptor fd closed (cron, a careless service):
    the messages of that stream are lost, never the work."""
    archive = os.path.join(work, "MOD.LZH")
    write(archive, SMALL)
    args = [archive, os.path.join(work, "OUT.DAT")] if copy else [archive]
    done = suite.run(args, then=lambda: os.close(fd))
    need(done.returncode == 0, "status %d, %r" % (done.returncode, done.stderr))
    result = os.path.join(work, "OUT.DAT") if copy else archive
    need(read(result) == suite.convert(SMALL), "not the converted archive: %r" % read(result)[:40])
    if copy:
        need(read(archive) == SMALL, "the source changed")
    if fd != 1:
        need(done.stdout.endswith(b"Done!\n"), "stdout %r" % done.stdout[-40:])


def archive_is_console(suite, work, redirect):
    """lzhdat MOD.LZH >> MOD.LZH and its kind: the archive in place is where
    the messages go; nothing is written to it, the banner included."""
    archive = os.path.join(work, "MOD.LZH")
    write(archive, SMALL)
    with open(archive, "ab") as appended:
        streams = {"stdout": appended, "stderr": subprocess.PIPE} if redirect == "stdout" else \
                  {"stdout": subprocess.PIPE, "stderr": appended}
        if redirect == "both":
            streams = {"stdout": appended, "stderr": appended}
        done = suite.run([archive], **streams)
    need(done.returncode == 1, "status %d" % done.returncode)
    need(read(archive) == SMALL, "the archive changed: %r" % read(archive)[len(SMALL) - 4:][:80])
    if redirect == "stdout":
        need(done.stderr == b'ERROR: could not open "%s"\nIt is where this run\'s messages go (standard output or '
                            b'standard error), and the archive would mix with them: give another file name, or send '
                            b'the messages elsewhere.\n' % archive.encode(), "stderr %r" % done.stderr)
    elif redirect == "stderr":
        need(done.stdout == b"", "stdout %r" % done.stdout)


# A level-1 archive whose second header, with its chain held in memory (one
# piece), crosses 4096 bytes; and one whose second member keeps a chain of
# 80 KB in the source, its CRC field far past 4096 (two pieces).
def torn_archives():
    first = L.member(b"FIRST.BIN", b"f" * 3000, method=b"-lh0-")
    size, chain = L.ext_chain([(0x00, b"\0\0"), (0x3F, b"comment " * 200)])
    crossing = L.header(b"SECOND.BIN", len(chain) + 10, method=b"-lh0-", ext_size=size) + chain + b"s" * 10
    block = bytearray(crossing[:len(crossing) - 10])
    L.set_header_crc(block, [len(block) - len(chain) + 1])
    crossing = bytes(block) + b"s" * 10
    size, chain = L.ext_chain([(0x3F, b"c" * 40000), (0x3F, b"d" * 40000), (0x00, b"\0\0")])
    far = L.header(b"FAR.BIN", len(chain) + 10, method=b"-lh0-", ext_size=size) + chain + b"t" * 10
    block = bytearray(far[:len(far) - 10])
    L.set_header_crc(block, [len(block) - 4])
    far = bytes(block) + b"t" * 10
    return {"a header over 4 KiB": L.archive(first, crossing), "a chain in the source": L.archive(first, far)}


def expect_second_header(suite, archive, result, new):
    """The first member converted, the second wholly old or wholly new."""
    spans = L.member_spans(archive)
    second = spans[1][1]
    need(L.member_spans(result) == spans, "the members moved")
    need(result[:second] == L.converted_level1(archive, 0)[:second], "the first member is not converted")
    want = L.converted_level1(archive, second) if new else archive[second:spans[1][3]]
    got = result[second:spans[1][3]]
    need(got == want, "the second member is torn: first difference at byte %d" %
         next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want))))
    need(not L.level1_problems(result[second:]) or not new, "the second header walks badly")


def torn_by_limit(suite, work, kind):
    """ulimit -f 4 in a shell: the header that crosses 4096 bytes (or its CRC
    field past it) is refused, and the bytes that did go out are put back."""
    archive = torn_archives()[kind]
    path = os.path.join(work, "MOD.LZH")
    write(path, archive)
    done = suite.run([path], then=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096)))
    need((done.returncode, done.stderr) == (255, b"Error writing to stream\n" + NOTE),
         "status %d, stderr %r" % (done.returncode, done.stderr))
    expect_second_header(suite, archive, read(path), new=False)
    need(listing(work) == ["MOD.LZH"], "left: %s" % listing(work))


def torn_by_signal(suite, work, sig):
    """A signal between the two writes of one header (the second held back by
    strace) waits until the header is whole, then ends the run."""
    archive = torn_archives()["a chain in the source"]
    path = os.path.join(work, "MOD.LZH")
    write(path, archive)
    log = os.path.join(work, "strace.log")
    # The writes: the first header, the second's base header, its CRC field.
    argv, env = traced(log, "pwrite64", [suite.program, path],
                       extra=["-e", "inject=pwrite64:delay_exit=%d:when=2" % int(RENAME_HELD * 1e6)])
    proc = start(argv, env=env)
    try:
        found = []
        wait_for(lambda: found.extend(traced_children(proc.pid, suite.program)) or found, "traced program")
        second = L.member_spans(archive)[1][1]
        # The base header is written; the run is held on its way back.
        wait_for(lambda: read(path)[second + 22:second + 29] == b"far.bin", "the second base header written")
        os.kill(found[0], sig)
        proc.communicate(timeout=WAIT + RENAME_HELD)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    lines = [line.rstrip("\n") for line in open(log)]
    need(any("+++ killed by %s +++" % signal.Signals(sig).name in line for line in lines),
         "the run did not end by the signal:\n%s" % "\n".join(lines[-5:]))
    need(sum(1 for line in lines if "pwrite64(" in line) == 3, "not three writes:\n%s" % "\n".join(lines))
    expect_second_header(suite, archive, read(path), new=True)


def killed_with_no_scratch_file(suite, work, what, folder, sig):
    """SIGKILL (or a signal no handler can take, as 33) while a copy or a
    rewrite waits on its output, the scratch file half written: with no name
    yet, nothing of it is left."""
    here = tempfile.mkdtemp(dir=folder) if folder else work
    try:
        target = os.path.join(here, "KDR.DAT")
        write(target, OLDER)
        source = os.path.join(here, "source.lzh")
        original = MANY if what == "copy" else L.archive(L.level0_member(b"FIRST.BIN", BIG),
                                                         *[L.level0_member(b"M%04d.TXT" % i, b"x" * 10)
                                                           for i in range(600)])
        write(source, original)
        reader, writer = os.pipe()
        fcntl.fcntl(writer, 1031, 4096)  # F_SETPIPE_SZ
        args = [source, target] if what == "copy" else [source]
        proc = start([suite.program] + args, stdout=writer, stderr=subprocess.DEVNULL)
        os.close(writer)
        try:
            wait_for(lambda: open_scratch(proc.pid, here), "scratch file")
            scratch = open_scratch(proc.pid, here)
            wait_for(lambda: os.stat(scratch).st_size >= len(BIG) and process_state(proc.pid) == "S",
                     "blocked write with the big member in the scratch file")
            os.kill(proc.pid, sig)
            proc.wait(WAIT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(reader)
        need(proc.returncode == -sig, "exit status %d, wanted %d" % (proc.returncode, -sig))
        need(read(target) == OLDER, "the target changed")
        need(read(source) == original, "the archive changed")
        need(listing(here) == ["KDR.DAT", "source.lzh"], "left: %s" % listing(here))
    finally:
        if here != work:
            shutil.rmtree(here, ignore_errors=True)


def killed_while_synced(suite, work, what, folder):
    """SIGKILL while the complete scratch file is synced to the disk (the sync
    held there by strace), just before it would be named: nothing is left."""
    here = tempfile.mkdtemp(dir=folder) if folder else work
    try:
        target = os.path.join(here, "KDR.DAT")
        write(target, OLDER)
        source = os.path.join(here, "source.lzh")
        original = SMALL if what == "copy" else L.archive(L.level0_member(b"README.TXT", b"read me\r\n"))
        write(source, original)
        log = os.path.join(here, "strace.log")
        args = [source, target] if what == "copy" else [source]
        argv, env = traced(log, "fsync,linkat", [suite.program] + args,
                           extra=["-e", "inject=fsync:delay_exit=%d:when=1" % int(RENAME_HELD * 1e6)])
        proc = start(argv, env=env)
        try:
            found = []
            wait_for(lambda: found.extend(traced_children(proc.pid, suite.program)) or found, "traced program")
            wait_for(lambda: any("fsync(" in line for line in open(log)), "the scratch file's sync")
            os.kill(found[0], signal.SIGKILL)
            proc.communicate(timeout=WAIT + RENAME_HELD)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        lines = open(log).read()
        need("+++ killed by SIGKILL +++" in lines, "the run did not end by SIGKILL:\n%s" % lines)
        need("linkat(" not in lines, "the scratch file was named before the kill:\n%s" % lines)
        need(read(target) == OLDER and read(source) == original, "a file changed")
        need(listing(here) == ["KDR.DAT", "source.lzh", "strace.log"], "left: %s" % listing(here))
    finally:
        if here != work:
            shutil.rmtree(here, ignore_errors=True)


ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_MASK, ACL_OTHER = 0x01, 0x02, 0x04, 0x10, 0x20


def acl_kept(suite, work):
    """A target of mode 600 that one more user may read and write (a POSIX
    ACL, whose mask shows as the group bits): the new file keeps the ACL, so
    it is neither closed to that user nor opened to the group."""
    target = os.path.join(work, "KDR.DAT")
    write(target, OLDER, 0o600)
    entries = [(ACL_USER_OBJ, 6, 0xFFFFFFFF), (ACL_USER, 6, NOBODY), (ACL_GROUP_OBJ, 0, 0xFFFFFFFF),
               (ACL_MASK, 6, 0xFFFFFFFF), (ACL_OTHER, 0, 0xFFFFFFFF)]
    acl = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)
    try:
        os.setxattr(target, "system.posix_acl_access", acl)
    except OSError as error:
        raise Skip("no POSIX ACLs here: %s" % error)
    before = stat.S_IMODE(os.stat(target).st_mode)
    source = os.path.join(work, "source.lzh")
    write(source, SMALL)
    done = suite.run([source, target])
    need(done.returncode == 0, "status %d, %r" % (done.returncode, done.stderr))
    need(read(target) == suite.convert(SMALL), "not the converted archive")
    need(os.getxattr(target, "system.posix_acl_access") == acl, "the ACL changed")
    need(stat.S_IMODE(os.stat(target).st_mode) == before, "mode %o, wanted %o" % (stat.S_IMODE(os.stat(target).st_mode), before))
    need(listing(work) == ["KDR.DAT", "source.lzh"], "left: %s" % listing(work))


def long_names(suite, work):
    """Names of 250 bytes, as ext4 takes up to 255: a copy onto one, and a
    rewrite in place of one, whatever the scratch file's name."""
    source = os.path.join(work, "s" * 246 + ".lzh")
    write(source, L.archive(L.level0_member(b"README.TXT", b"read me\r\n")))
    target = os.path.join(work, "t" * 246 + ".dat")
    done = suite.run([source, target])
    need(done.returncode == 0, "copy: status %d, %r" % (done.returncode, done.stderr))
    done = suite.run([source])
    need(done.returncode == 0, "in place: status %d, %r" % (done.returncode, done.stderr))
    need(read(source) == read(target), "the rewrite and the copy differ")
    need(listing(work) == sorted([os.path.basename(source), os.path.basename(target)]), "left: %s" % listing(work))


# ---- The cases -------------------------------------------------------------

def cases(suite):
    root = os.geteuid() == 0
    user = as_nobody if root else None
    could_not_open = lambda path: b'ERROR: could not open "%s"\n' % path.encode()  # noqa: E731
    # The second line says why where the file itself tells.
    not_writable = lambda path: could_not_open(path) + (  # noqa: E731
        b"It cannot be written: it is read-only, or permission to write it is denied. Make it writable, then try "
        b"again.\n")
    no_new_file = lambda path: could_not_open(path) + (  # noqa: E731
        b'No new file can be made in the folder "%s" (it is read-only or full): make it writable, or give a path '
        b"in another folder.\n" % os.path.dirname(path).encode())
    a_folder = lambda path: could_not_open(path) + (  # noqa: E731
        b"It is a folder, not a file: give the path of the file to write.\n")

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL):
        yield ("%s while waiting on the FIFO source" % signal.Signals(sig).name,
               lambda w, s=sig: early_end(suite, w, "fifo", s))
    for sig in END_SIGNALS + [signal.SIGKILL]:
        yield ("%s while waiting on the output, scratch file half written" % signal.Signals(sig).name,
               lambda w, s=sig: early_end(suite, w, "output", s))
    for what in ("pack", "lh5"):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
            yield ("%s while %s blocks on the output" % (signal.Signals(sig).name,
                                                         "packing a folder" if what == "pack" else "--lh5"),
                   lambda w, s=sig, x=what: early_end_lh5(suite, w, x, s))
    for change in ("grows", "shrinks"):
        yield ("a file that %s while a folder is packed" % change,
               lambda w, c=change: file_changed_while_packed(suite, w, c))
    yield "file-size limit, SIGXFSZ at its default", lambda w: file_size_limit(suite, w)
    if getattr(suite, "faults", None):
        yield "a seek that fails after the kernel's copy", lambda w: seek_fails_after_copy(suite, w)
        for name in ("KDR.DAT", "NEW.DAT"):
            yield ("memory running out right after the scratch file is made, onto %s" % name,
                   lambda w, n=name: out_of_memory_after_create(suite, w, n))
        yield ("no unnamed files (as FAT, FUSE, NFS): a named scratch file",
               lambda w: each_road(suite, w, "no-unnamed-file"))
        yield ("no link by the descriptor (an older kernel): named through /proc",
               lambda w: each_road(suite, w, "no-link-by-descriptor"))
        for sig in (signal.SIGTERM, signal.SIGKILL):
            yield ("%s while waiting on the output, named scratch file half written" % signal.Signals(sig).name,
                   lambda w, s=sig: early_end(suite, w, "output", s, env=fault_env(suite, "no-unnamed-file"),
                                              named=True))
    else:
        print("SKIP failures made to order: no --faults library given")

    if tmpfs_possible():
        # tmpfs of 256 KiB, the older file taking 4 KiB of it: the 300 KiB
        # member cannot fit; filled to the last block: the few bytes of a small
        # archive fail when they are written out.
        yield ("full disk inside the data", lambda w: full_disk(suite, w, "256k", MANY, "no", "KDR.DAT"))
        yield ("full disk when the last bytes are written out",
               lambda w: full_disk(suite, w, "1m", SMALL, "yes", "KDR.DAT"))
        yield ("full disk, onto a new name", lambda w: full_disk(suite, w, "256k", MANY, "no", "NEW.DAT"))
    else:
        print("SKIP full disk: no tmpfs in a mount namespace here (needs root or user namespaces)")

    def refused(setup, message, status, as_user=user):
        def case(work):
            source = os.path.join(work, "source.lzh")
            write(source, SMALL)
            target = setup(work)
            os.chmod(work, 0o777)
            suite.expect_refused(work, source, target, message(target), status, user=as_user)
            # A second look as the owner: nothing was made inside either.
            for name in listing(work):
                path = os.path.join(work, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    os.chmod(path, 0o755)
                    need(scratch_files(path) == [], "scratch file left in %s" % name)
        return case

    def read_only_file(work):
        write(os.path.join(work, "KDR.DAT"), OLDER, 0o444)
        return os.path.join(work, "KDR.DAT")

    def file_in_read_only_folder(work):
        os.mkdir(os.path.join(work, "locked"))
        write(os.path.join(work, "locked", "KDR.DAT"), OLDER, 0o666)
        os.chmod(os.path.join(work, "locked"), 0o555)
        return os.path.join(work, "locked", "KDR.DAT")

    def read_only_folder(work):
        os.mkdir(os.path.join(work, "locked"), 0o555)
        return os.path.join(work, "locked", "KDR.DAT")

    def directory(work):
        os.mkdir(os.path.join(work, "KDR.DAT"))
        return os.path.join(work, "KDR.DAT")

    def sticky_folder(work):
        # Writable by all, but the rename over another user's file is refused.
        os.mkdir(os.path.join(work, "shared"))
        os.chmod(os.path.join(work, "shared"), 0o1777)
        write(os.path.join(work, "shared", "KDR.DAT"), OLDER, 0o666)
        return os.path.join(work, "shared", "KDR.DAT")

    yield "read-only file", refused(read_only_file, not_writable, 1)
    yield "file in a read-only folder", refused(file_in_read_only_folder, no_new_file, 1)
    yield "read-only folder, no file yet", refused(read_only_folder, no_new_file, 1)
    yield "directory", refused(directory, a_folder, 1, as_user=None)
    if root:
        in_use = lambda path: (b'Could not replace "%s": it is in use by another program or cannot be replaced\n'  # noqa: E731
                               % path.encode())
        yield "another user's file in a sticky folder", refused(sticky_folder, in_use, 255)
    else:
        print("SKIP another user's file in a sticky folder: needs root to make the other user's file")

    def mode_kept(mode, umask, owner):
        def case(work):
            target = os.path.join(work, "KDR.DAT")
            write(target, OLDER, mode)
            if owner is not None:
                os.chown(target, owner, owner)
            source = os.path.join(work, "source.lzh")
            write(source, SMALL)
            done = suite.run([source, target], umask=umask)
            need(done.returncode == 0, "status %d, %r" % (done.returncode, done.stderr))
            info = os.stat(target)
            need(stat.S_IMODE(info.st_mode) == mode, "mode %o, wanted %o" % (stat.S_IMODE(info.st_mode), mode))
            if owner is not None:
                need((info.st_uid, info.st_gid) == (owner, owner), "owner %d:%d" % (info.st_uid, info.st_gid))
            need(read(target) == suite.convert(SMALL), "not the converted archive")
            need(listing(work) == ["KDR.DAT", "source.lzh"], "left: %s" % listing(work))
        return case

    for mode in (0o600, 0o640, 0o604, 0o755):
        yield "permission bits %o kept" % mode, mode_kept(mode, 0o077, None)
    if root:
        yield "owner kept", mode_kept(0o644, 0o022, NOBODY)

    def new_target(umask):
        def case(work):
            source = os.path.join(work, "source.lzh")
            write(source, SMALL)
            target = os.path.join(work, "NEW.DAT")
            done = suite.run([source, target], umask=umask)
            need(done.returncode == 0, "status %d, %r" % (done.returncode, done.stderr))
            got = stat.S_IMODE(os.stat(target).st_mode)
            need(got == 0o666 & ~umask, "mode %o, wanted %o" % (got, 0o666 & ~umask))
        return case

    for umask in (0o022, 0o027, 0o002):
        yield "new target with umask %03o" % umask, new_target(umask)

    def symlink(work):
        os.mkdir(os.path.join(work, "game"))
        real = os.path.join(work, "game", "KDR.DAT")
        write(real, OLDER, 0o640)
        link = os.path.join(work, "link.dat")
        os.symlink("game/KDR.DAT", link)
        source = os.path.join(work, "source.lzh")
        write(source, SMALL)
        done = suite.run([source, link])
        need(done.returncode == 0, "status %d, %r" % (done.returncode, done.stderr))
        need(os.path.islink(link) and os.readlink(link) == "game/KDR.DAT", "the link is no longer the link")
        need(read(real) == suite.convert(SMALL), "the file the link names is not the converted archive")
        need(stat.S_IMODE(os.stat(real).st_mode) == 0o640, "its mode changed")
        need(listing(work) == ["game", "link.dat", "source.lzh"] and listing(os.path.join(work, "game")) == ["KDR.DAT"],
             "left: %s, %s" % (listing(work), listing(os.path.join(work, "game"))))

    yield "symbolic link followed and kept", symlink

    def hard_link(work):
        target = os.path.join(work, "KDR.DAT")
        write(target, OLDER)
        os.link(target, os.path.join(work, "BACKUP.DAT"))
        source = os.path.join(work, "source.lzh")
        write(source, SMALL)
        done = suite.run([source, target])
        need(done.returncode == 0, "status %d, %r" % (done.returncode, done.stderr))
        need(read(target) == suite.convert(SMALL), "the name given does not hold the new file")
        need(read(os.path.join(work, "BACKUP.DAT")) == OLDER, "the other name lost the old file")

    yield "hard link: the other name keeps the old file", hard_link

    def fifo_target(work):
        fifo = os.path.join(work, "out.fifo")
        os.mkfifo(fifo)
        source = os.path.join(work, "source.lzh")
        write(source, SMALL)
        got = []
        reader = threading.Thread(target=lambda: got.append(read(fifo)), daemon=True)
        reader.start()
        done = suite.run([source, fifo])
        reader.join(WAIT)
        need(done.returncode == 0, "status %d, %r" % (done.returncode, done.stderr))
        need(got == [suite.convert(SMALL)], "the reader did not get the converted archive")
        need(stat.S_ISFIFO(os.lstat(fifo).st_mode), "no longer a FIFO")
        need(listing(work) == ["out.fifo", "source.lzh"], "left: %s" % listing(work))

    yield "FIFO target written directly", fifo_target

    def device_target(work):
        # A null device of our own, so that a fault here could not touch /dev/null.
        if root:
            device = os.path.join(work, "null")
            os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        else:
            device = "/dev/null"
        source = os.path.join(work, "source.lzh")
        write(source, SMALL)
        done = suite.run([source, device])
        need(done.returncode == 0 and done.stdout.endswith(b"Done!\n"), "status %d, %r" % (done.returncode, done.stderr))
        need(stat.S_ISCHR(os.lstat(device).st_mode), "no longer a character device")
        need(not scratch_files(os.path.dirname(device)), "scratch file beside the device")
        if root:
            need(listing(work) == ["null", "source.lzh"], "left: %s" % listing(work))

    yield "character device target written directly", device_target

    if root:
        yield "set-id bits dropped when the owner cannot be kept", lambda w: set_id_dropped(suite, w)
        yield "set-id bits kept by the file's own user", lambda w: set_id_kept(suite, w)
    else:
        print("SKIP set-id bits: needs root to make another user's set-id file")

    for fd in (0, 1, 2):
        for copy in (False, True):
            yield ("descriptor %d closed at the start, %s" % (fd, "a copy" if copy else "in place"),
                   lambda w, f=fd, c=copy: closed_stream(suite, w, f, c))
    for redirect in ("stdout", "stderr", "both"):
        yield "in place onto the file %s appends to: refused" % redirect, lambda w, r=redirect: archive_is_console(suite, w, r)
    for kind in torn_archives():
        yield "ulimit -f 4 inside the second header (%s): wholly old" % kind, lambda w, k=kind: torn_by_limit(suite, w, k)
    for what in ("copy", "rewrite"):
        for folder, fs in ((None, "ext4"), ("/dev/shm", "tmpfs")):
            if folder and not os.path.isdir(folder):
                continue
            for sig in (signal.SIGKILL, 33):
                yield ("signal %d during a %s on %s: no scratch file left" % (sig, what, fs),
                       lambda w, x=what, f=folder, s=sig: killed_with_no_scratch_file(suite, w, x, f, s))
    yield "POSIX ACL kept", lambda w: acl_kept(suite, w)
    yield "names of 250 bytes", lambda w: long_names(suite, w)

    if shutil.which("strace"):
        for what in ("copy", "rewrite"):
            for folder, fs in ((None, "ext4"), ("/dev/shm", "tmpfs")):
                if folder and not os.path.isdir(folder):
                    continue
                yield ("SIGKILL during a %s's sync of its scratch file on %s: nothing left" % (what, fs),
                       lambda w, x=what, f=folder: killed_while_synced(suite, w, x, f))
        for sig in (signal.SIGTERM, signal.SIGINT):
            yield ("%s between the two writes of a header: wholly new" % signal.Signals(sig).name,
                   lambda w, s=sig: torn_by_signal(suite, w, s))
        yield "system calls in order (strace -f)", lambda w: system_calls(suite, w)
        yield "in place: the archive synced before Done! (strace -f)", lambda w: in_place_synced(suite, w)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGUSR1):
            yield ("%s during the rename (held there by strace)" % signal.Signals(sig).name,
                   lambda w, s=sig: signal_during_rename(suite, w, s))
    else:
        print("SKIP system calls: strace is not installed")

    fat = fat_missing()
    if fat:
        print("SKIP FAT: %s" % fat)
    else:
        for what in ("copy", "rewrite", "in place"):
            yield "FAT (fusefat): %s" % what, lambda w, x=what: on_fat(suite, w, x)


# ---- Set-id bits and owners -------------------------------------------------

def replaced_by_nobody(suite, work, owner, mode):
    """A target of owner and mode replaced by a copy run as another user:
    (its path, what stat says of it afterwards)."""
    os.chmod(work, 0o777)
    target = os.path.join(work, "KDR.DAT")
    write(target, OLDER)
    os.chown(target, owner, owner)
    os.chmod(target, mode)
    source = os.path.join(work, "source.lzh")
    write(source, SMALL, 0o644)
    done = suite.run([source, target], user=as_nobody)
    need(done.returncode == 0, "status %d, %r" % (done.returncode, done.stderr))
    return target, os.stat(target)


def set_id_dropped(suite, work):
    """Root's set-id file, writable by all, replaced by another user: the new
    file cannot be given to root, so it must not carry the set-id bits."""
    target, info = replaced_by_nobody(suite, work, 0, 0o6777)
    need(info.st_uid == NOBODY, "owner %d, wanted the user who ran it (%d)" % (info.st_uid, NOBODY))
    need(stat.S_IMODE(info.st_mode) == 0o777, "mode %o, wanted 777: no set-id bits" % stat.S_IMODE(info.st_mode))
    need(read(target) == suite.convert(SMALL), "not the converted archive")


def set_id_kept(suite, work):
    """An ordinary user's own set-id file keeps its bits: they are set once
    every byte is written, since a write by such a user clears them."""
    _, info = replaced_by_nobody(suite, work, NOBODY, 0o6755)
    need((info.st_uid, stat.S_IMODE(info.st_mode)) == (NOBODY, 0o6755),
         "owner %d, mode %o; wanted %d, 6755" % (info.st_uid, stat.S_IMODE(info.st_mode), NOBODY))


# ---- FAT ----------------------------------------------------------------------

def fat_missing():
    """Why the FAT cases cannot run here, or None."""
    for tool in ("mkfs.vfat", "fusefat", "fusermount"):
        if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
            return "%s is not installed (Debian packages dosfstools, fusefat, fuse3)" % tool
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse here (FUSE is missing)"
    return None


def fusefat_trouble(disk, what):
    """What this fusefat gets wrong that the case needs, or None: the in-place
    pass writes after reading on one open file, the rewrite checks that the
    archive can be written (an open and a close) while it reads it."""
    if what == "copy":
        return None
    probe = os.path.join(disk, "PROBE.BIN")
    write(probe, b"before")
    fd = os.open(probe, os.O_RDWR)
    try:
        os.read(fd, 6)
        if what == "in place":
            os.lseek(fd, 0, os.SEEK_SET)
            os.write(fd, b"after!")
        else:
            os.close(os.open(probe, os.O_WRONLY))
            os.lseek(fd, 0, os.SEEK_SET)
            again = os.read(fd, 6)
    finally:
        os.close(fd)
    wrong = read(probe) != b"after!" if what == "in place" else again != b"before"
    os.remove(probe)
    if not wrong:
        return None
    return ("loses a write made after a read on the same open file" if what == "in place" else
            "reads zeros from an open file once it has been opened and closed again elsewhere")


def on_fat(suite, work, what):
    """FAT keeps no mode or owner (fusefat refuses fchmod and fchown): the
    copy, the rewrite and the in-place pass work all the same."""
    image, disk = os.path.join(work, "fat.img"), os.path.join(work, "fat")
    os.mkdir(disk)
    mkfs = shutil.which("mkfs.vfat") or "/usr/sbin/mkfs.vfat"
    subprocess.run([mkfs, "-C", image, "4096"], check=True, capture_output=True, timeout=60)
    mounted = subprocess.run(["fusefat", "-o", "rw+", image, disk], capture_output=True, timeout=60)
    if mounted.returncode != 0:
        raise Problem("fusefat cannot mount the image: %r" % mounted.stderr)
    try:
        wait_for(lambda: os.path.ismount(disk), "FAT mount")
        trouble = fusefat_trouble(disk, what)
        if trouble:
            raise Skip("this fusefat " + trouble)
        source = os.path.join(work, "source.lzh")
        if what == "copy":
            write(source, SMALL)
            target, args, want = os.path.join(disk, "KDR.DAT"), None, suite.convert(SMALL)
            write(target, OLDER)
            args = [source, target]
        else:
            archive = SMALL if what == "in place" else L.archive(L.level0_member(b"README.TXT", b"read me\r\n"))
            target = os.path.join(disk, "MOD.LZH")
            write(target, archive)
            args, want = [target], suite.convert(archive)
        done = suite.run(args)
        need(done.returncode == 0 and done.stdout.endswith(b"Done!\n"), "status %d, %r" % (done.returncode, done.stderr))
        need(read(target) == want, "not the converted archive")
        need(listing(disk) == [os.path.basename(target)], "left on the FAT disk: %s" % listing(disk))
    finally:
        subprocess.run(["fusermount", "-u", disk], capture_output=True, timeout=60)


# ---- The order of the system calls ------------------------------------------

CALL = re.compile(r"^(?P<pid>\d+)\s+(?P<name>\w+)\((?P<args>.*)\)\s+=\s+(?P<result>-?\d+)")


def system_calls(suite, work):
    target = os.path.join(work, "KDR.DAT")
    write(target, OLDER)
    source = os.path.join(work, "source.lzh")
    write(source, MANY)
    log = os.path.join(work, "strace.log")
    argv, env = traced(log, "openat,fsync,fdatasync,close,link,linkat,rename,renameat,renameat2,unlink,unlinkat",
                       [suite.program, source, target])
    done = run(argv, env=env)
    need(done.returncode == 0, "status %d, %r" % (done.returncode, done.stderr))
    lines = [line.rstrip("\n") for line in open(log)]
    calls = [(i, CALL.match(line)) for i, line in enumerate(lines)]
    calls = [(i, m) for i, m in calls if m]

    def first(name, where, after=-1):
        for i, m in calls:
            if i > after and m.group("name") == name and where(m):
                return i, m
        raise Problem("no %s after line %d of the trace:\n%s" % (name, after + 1, "\n".join(lines)))

    scratch_path = re.escape(work) + r"/\.lzhdat-\d+-\d+\.tmp"
    # Made with no name in the target's folder; nobody else may read it
    # while it is written, and its mode comes at the end.
    created, m = first("openat", lambda m: '"%s"' % work in m.group("args") and "O_TMPFILE" in m.group("args"))
    need(m.group("args").endswith(", 0600"), "the scratch file is made with another mode: %s" % lines[created])
    fd = m.group("result")
    synced, _ = first("fsync", lambda m: m.group("args") == fd, created)
    # Named only once complete and on the disk, then renamed over the target.
    named, _ = first("linkat", lambda m: m.group("args").startswith(fd + ",") and re.search(scratch_path, m.group("args")),
                     synced)
    closed, _ = first("close", lambda m: m.group("args") == fd, named)
    renamed, _ = first("rename", lambda m: re.search(scratch_path + r'", "' + re.escape(target) + '"', m.group("args")),
                       closed)
    folder, m = first("openat", lambda m: '"%s"' % work in m.group("args") and "O_DIRECTORY" in m.group("args"), renamed)
    folder_fd = m.group("result")
    folder_synced, _ = first("fsync", lambda m: m.group("args") == folder_fd, folder)
    # After the check that it can be written, the target itself is never opened.
    reopened = [i for i, m in calls if i > created and m.group("name") == "openat" and '"%s"' % target in m.group("args")]
    need(not reopened, "the target opened:\n%s" % "\n".join(lines[i] for i in reopened))
    print("    strace -f excerpt:")
    for i in (created, synced, named, closed, renamed, folder, folder_synced):
        print("      " + lines[i].replace(work, "$WORK"))


def traced(log, calls, argv, **kw):
    """strace -f of a run, as a shell starts it."""
    # The leak checker of a sanitizer build cannot work under ptrace.
    env = dict(os.environ, ASAN_OPTIONS=(os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"))
    return ["strace", "-f", "-qq", "-o", log, "-e", "trace=" + calls] + kw.get("extra", []) + argv, env


def in_place_synced(suite, work):
    archive = os.path.join(work, "MOD.LZH")
    write(archive, SMALL)
    log = os.path.join(work, "strace.log")
    argv, env = traced(log, "openat,fsync,fdatasync,write", [suite.program, archive])
    done = run(argv, env=env)
    need(done.returncode == 0, "status %d, %r" % (done.returncode, done.stderr))
    lines = [line.rstrip("\n") for line in open(log)]
    calls = [(i, CALL.match(line)) for i, line in enumerate(lines)]
    calls = [(i, m) for i, m in calls if m]
    opened = [(i, m) for i, m in calls if m.group("name") == "openat" and '"%s"' % archive in m.group("args")
              and "O_RDWR" in m.group("args")]
    need(len(opened) == 1, "the archive is not opened once for update:\n%s" % "\n".join(lines))
    fd = opened[0][1].group("result")
    done_line = [i for i, m in calls if m.group("name") == "write" and "Done!" in m.group("args")]
    synced = [i for i, m in calls if m.group("name") in ("fsync", "fdatasync") and m.group("args") == fd]
    need(done_line and synced and synced[0] < done_line[0],
         "no sync of the archive before Done!:\n%s" % "\n".join(lines))
    print("    strace -f excerpt:")
    for i in (opened[0][0], synced[0], done_line[0]):
        print("      " + lines[i].replace(work, "$WORK"))


def traced_children(tracer, program):
    """The children of tracer that run program: strace may fork helpers of
    its own, and the tracee runs strace's image until its exec."""
    wanted = os.path.realpath(program)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            if parent == tracer and os.path.realpath("/proc/%s/exe" % entry) == wanted:
                found.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue  # gone meanwhile, or not ours to read
    return found


def signal_during_rename(suite, work, sig):
    """The rename held for RENAME_HELD seconds at its end: a signal then must
    wait until the new target is in place and the scratch name forgotten, so
    that the name is not removed after the rename."""
    target = os.path.join(work, "KDR.DAT")
    write(target, OLDER)
    source = os.path.join(work, "source.lzh")
    write(source, SMALL)
    log = os.path.join(work, "strace.log")
    argv, env = traced(log, "rename,renameat,renameat2,unlink,unlinkat", [suite.program, source, target],
                       extra=["-e", "inject=rename,renameat,renameat2:delay_exit=%d" % int(RENAME_HELD * 1e6)])
    proc = start(argv, env=env)
    try:
        found = []
        wait_for(lambda: found.extend(traced_children(proc.pid, suite.program)) or found, "traced program")
        pid = found[0]
        # The rename has happened; the program is held on its way back.
        wait_for(lambda: not scratch_files(work) and read(target) != OLDER, "rename")
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            raise Problem("the run ended before the signal, %g s after its rename (a machine too busy?)" % RENAME_HELD)
        out, _ = proc.communicate(timeout=WAIT + RENAME_HELD)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    lines = [line.rstrip("\n") for line in open(log)]
    need(any("+++ killed by %s +++" % signal.Signals(sig).name in line for line in lines),
         "the run did not end by the signal:\n%s" % "\n".join(lines))
    need(b"Done!" not in out, "Done! printed")
    need(read(target) == suite.convert(SMALL), "the target is not the new file")
    need(listing(work) == ["KDR.DAT", "source.lzh", "strace.log"], "left: %s" % listing(work))
    renamed = [i for i, line in enumerate(lines) if re.search(r"\brename\w*\(", line)]
    removed = [line for line in lines[renamed[0]:] if re.search(r"unlink\w*\(.*\.lzhdat-\d+-\d+\.tmp", line)]
    need(not removed, "the scratch name removed after the rename:\n%s" % "\n".join(removed))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--only", default="")
    parser.add_argument("--faults", help="faults.cpp built as a library to preload")
    args = parser.parse_args()
    reachable = tempfile.mkdtemp(prefix="lzhdat-program-")
    os.chmod(reachable, 0o755)
    copy = os.path.join(reachable, os.path.basename(args.program))
    shutil.copy2(args.program, copy)
    try:
        suite = Suite(os.path.abspath(args.program), copy)
        suite.faults = os.path.abspath(args.faults) if args.faults else None
        return run_cases((name, case) for name, case in cases(suite) if args.only in name)
    finally:
        shutil.rmtree(reachable, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
