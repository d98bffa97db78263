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
  same points leaves the target whole (and at the second, a scratch file of
  the documented name). A signal while the rename is under way (held there by
  strace) ends the run once the new target is in place, and nothing is
  removed after the rename;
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
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import level1 as L  # noqa: E402
from harness import Problem, Skip, listing, need, read, run, run_cases, start, write  # noqa: E402

SCRATCH = re.compile(r"^(?P<target>.+)\.lzhdat-\d+\.tmp$")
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

    def run(self, args, user=None, umask=None, **kw):
        def then():
            if umask is not None:
                os.umask(umask)
            if user is not None:
                user()
        program = self.program if user is None else self.reachable
        return run([program] + args, then=then, **kw)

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


def early_end(suite, work, point, sig):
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
    proc = start([suite.program, source, target], stdout=writer, stderr=subprocess.DEVNULL)
    os.close(writer)
    try:
        if point == "output":
            wait_for(lambda: scratch_files(work), "scratch file")
            scratch = os.path.join(work, scratch_files(work)[0])
            wait_for(lambda: os.path.getsize(scratch) >= len(BIG) and process_state(proc.pid) == "S",
                     "blocked write with the big member in the scratch file")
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
    if sig == signal.SIGKILL and point == "output":
        need(len(left) == 1 and SCRATCH.match(left[0]).group("target") == "KDR.DAT",
             "after SIGKILL %s is left, wanted one scratch file named for KDR.DAT" % left)
    else:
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


def with_fault(suite, fault, args):
    env = dict(os.environ, LD_PRELOAD=suite.faults, LZHDAT_FAULT=fault,
               ASAN_OPTIONS=(os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":"))
    return run([suite.program] + args, env=env)


def seek_fails_after_copy(suite, work):
    """The first member goes through the kernel; the seek past it fails: the
    run must stop there, not read or write anywhere else."""
    target = os.path.join(work, "KDR.DAT")
    write(target, OLDER)
    source = os.path.join(work, "source.lzh")
    write(source, MANY)
    done = with_fault(suite, "seek-after-copy", [source, target])
    need((done.returncode, done.stderr) == (255, b"Error reading from stream\n"),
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
    yield "file-size limit, SIGXFSZ at its default", lambda w: file_size_limit(suite, w)
    if getattr(suite, "faults", None):
        yield "a seek that fails after the kernel's copy", lambda w: seek_fails_after_copy(suite, w)
        for name in ("KDR.DAT", "NEW.DAT"):
            yield ("memory running out right after the scratch file is made, onto %s" % name,
                   lambda w, n=name: out_of_memory_after_create(suite, w, n))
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

    if shutil.which("strace"):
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
    argv, env = traced(log, "openat,fsync,fdatasync,close,rename,renameat,renameat2,unlink,unlinkat",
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

    scratch_path = re.escape(target) + r"\.lzhdat-\d+\.tmp"
    created, m = first("openat", lambda m: re.search(scratch_path, m.group("args")) and "O_EXCL" in m.group("args"))
    # Nobody else may read it while it is written; its mode comes at the end.
    need(m.group("args").endswith(", 0600"), "the scratch file is made with another mode: %s" % lines[created])
    fd = m.group("result")
    synced, _ = first("fsync", lambda m: m.group("args") == fd, created)
    closed, _ = first("close", lambda m: m.group("args") == fd, synced)
    renamed, _ = first("rename", lambda m: re.search(scratch_path + r'", "' + re.escape(target) + '"', m.group("args")),
                       closed)
    folder, m = first("openat", lambda m: '"%s"' % work in m.group("args") and "O_DIRECTORY" in m.group("args"), renamed)
    folder_fd = m.group("result")
    folder_synced, _ = first("fsync", lambda m: m.group("args") == folder_fd, folder)
    # After the check that it can be written, the target itself is never opened.
    reopened = [i for i, m in calls if i > created and m.group("name") == "openat" and '"%s"' % target in m.group("args")]
    need(not reopened, "the target opened:\n%s" % "\n".join(lines[i] for i in reopened))
    print("    strace -f excerpt:")
    for i in (created, synced, closed, renamed, folder, folder_synced):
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
        def program_pid():
            with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
                children = f.read().split()
            return int(children[0]) if children else None
        wait_for(lambda: program_pid() is not None, "traced program")
        pid = program_pid()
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
    removed = [line for line in lines[renamed[0]:] if re.search(r"unlink\w*\(.*\.lzhdat-\d+\.tmp", line)]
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
