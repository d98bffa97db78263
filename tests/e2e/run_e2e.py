#!/usr/bin/env python3
"""Run the built lzhdat as a user would, case by case, from tests/e2e/cases.json.

    python3 tests/e2e/run_e2e.py --program build/release/src/lzhdat [--only TEXT]
    python3 tests/e2e/run_e2e.py --program lzhdat.exe --exec-prefix /usr/lib/wine/wine64 --windows

Each case gets a fresh folder holding `prog/` (a copy of the program, and the files the
case makes; the current directory of the run) and `caller/` (the current directory of a run
that says "cwd": "caller", as a run started from another folder).
The program makes its own folder current at start-up, so a copy, not a link, goes there:
the folder comes from the resolved executable path.

Strings in cases.json are Latin-1: each character is one byte. In arguments and expected
text, {banner} is the banner, {NAME} the program name as the usage line shows it (in
capitals on Windows), {dir} and {caller} the two folders as the program sees them, {/} the path separator,
{end} what ends a fatal message (a line feed on Linux, nothing on Windows),
{version} the version given to the runner, {size} in expected output any number of bytes
as the program writes it (digits in groups of three, "12,345": the sizes -lh5- data
takes), and {KEY} any text of the file's "texts"
(which may hold the marks before it). Keys of "files" and "expect" are paths in the
program's folder, or in the caller's ({caller}/...) or the case's ({tmp}/...) folder.
A run's "file_size_limit" (Linux only) starts the program with that RLIMIT_FSIZE, as
`ulimit -f` in a shell does, SIGXFSZ at its default: the program must turn the signal
into a failed write itself.
With --windows every "\\n" of expected output becomes "\\r\\n", folders get Wine's Z:
drive, and a case or run may give a "windows" object whose fields replace its own; with
--eight-bit as well, a "windows_8bit" object's fields replace those in turn.
"""
import argparse
import json
import os
import random
import re
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
import level1  # noqa: E402
import make_fixtures  # noqa: E402

BANNER = "\nLZH to DAT converter for KESTRAVELMODRIN\n" + "-" * 40 + "\n\n"
SCRATCH = re.compile(r"\.lzhdat-\d+\.tmp$")


class CaseError(Exception):
    pass


class Skip(Exception):
    pass


def latin1(text):
    return text.encode("latin-1")


# ---------------------------------------------------------------- byte recipes

def member_data(m):
    if "data" in m:
        return latin1(m.pop("data"))
    if "data_hex" in m:
        return bytes.fromhex(m.pop("data_hex"))
    if "data_fill" in m:
        text, count = m.pop("data_fill")
        return (latin1(text) * count)[:count] if text else b""
    if "data_seeded" in m:
        seed, count = m.pop("data_seeded")
        return random.Random(seed).randbytes(count)
    return b""


def member_bytes(recipe):
    m = dict(recipe)
    name = latin1(m.pop("name"))
    data = member_data(m)
    if "method" in m:
        m["method"] = latin1(m["method"])
    for key in ("tail", "ext"):
        if key in m:
            m[key] = bytes.fromhex(m[key])
    with_header_crc = m.pop("crc", False)
    if m.pop("data_crc", False):
        m["crc"] = level1.crc16(data)
    if with_header_crc:
        return level1.member_with_crc(name, data, **m)
    return level1.member(name, data, **m)


# Named recipes and texts from the case file, used as {"use": NAME} and {NAME}.
RECIPES = {}
TEXTS = {}
VERSION = [""]


def build(recipe):
    """The bytes a recipe describes: fixture, hex, text, archive of members, or a concat."""
    if "use" in recipe:
        data = build(RECIPES[recipe["use"]])
    elif "fixture" in recipe:
        with open(os.path.join(ROOT, recipe["fixture"]), "rb") as f:
            data = f.read()
    elif "hex" in recipe:
        data = bytes.fromhex(recipe["hex"])
    elif "text" in recipe:
        data = latin1(recipe["text"])
    elif "archive" in recipe:
        end = bytes.fromhex(recipe.get("end", "00"))
        data = level1.archive(*[member_bytes(m) for m in recipe["archive"]], end=end)
    elif "concat" in recipe:
        data = b"".join(build(part) for part in recipe["concat"])
    else:
        raise CaseError("no content in recipe %r" % (recipe,))
    if "bytes" in recipe:
        start, end = recipe["bytes"]
        data = data[start:end]
    return data


# ---------------------------------------------------------------- tools as judges

def tool(*argv, **kw):
    if shutil.which(argv[0]) is None:
        raise Skip("%s is not installed" % argv[0])
    return subprocess.run(list(argv), capture_output=True, timeout=60, **kw)


# Latin-1 names come out of bsdtar as UTF-8 only with both of these.
BSDTAR_ENV = dict(os.environ, LC_ALL="C.UTF-8")
BSDTAR_OPT = ["--options", "hdrcharset=ISO-8859-1"]


def bsdtar_names(path):
    r = tool("bsdtar", *BSDTAR_OPT, "-tvf", path, env=BSDTAR_ENV)
    if r.returncode != 0:
        raise CaseError("bsdtar -tvf %s failed: %s" % (path, r.stderr.decode(errors="replace").strip()))
    r = tool("bsdtar", *BSDTAR_OPT, "-tf", path, env=BSDTAR_ENV)
    return [line.encode("latin-1") for line in r.stdout.decode("utf-8").splitlines()]


def bsdtar_extract(path, name):
    r = tool("bsdtar", *BSDTAR_OPT, "-xOf", path, name.decode("latin-1"), env=BSDTAR_ENV)
    if r.returncode != 0:
        raise CaseError("bsdtar -xOf %s %r failed: %s" % (path, name, r.stderr.decode(errors="replace").strip()))
    return r.stdout


def lhasa_check(path, count):
    r = tool("lhasa", "l", path)
    totals = [line.split() for line in r.stdout.decode("latin-1").splitlines() if line.lstrip().startswith("Total")]
    listed = int(totals[0][1]) if totals else 0
    if listed != count:
        raise CaseError("lhasa l %s lists %d files, expected %d" % (path, listed, count))
    r = tool("lhasa", "t", path)
    tested = r.stdout.decode("latin-1").count("- Tested")
    if r.returncode != 0 or tested != count:
        raise CaseError("lhasa t %s: status %d, %d tested of %d" % (path, r.returncode, tested, count))


# ---------------------------------------------------------------- one case

class Folder:
    """The case's folders, on the host and as the program sees them."""

    def __init__(self, root, windows):
        self.root = root
        self.prog = os.path.join(root, "prog")
        self.caller = os.path.join(root, "caller")
        self.windows = windows
        os.mkdir(self.prog)
        os.mkdir(self.caller)

    def host(self, key):
        """A file's path as bytes: names in cases are Latin-1, as the program takes them."""
        base, rest = self.prog, key
        for mark, folder in (("{caller}", self.caller), ("{tmp}", self.root)):
            if key.startswith(mark):
                base, rest = folder, key[len(mark):].lstrip("/")
        return os.path.join(os.fsencode(base), latin1(rest))

    def seen(self, path):
        return "Z:" + path.replace("/", "\\") if self.windows else path


def expand(text, folder, name):
    # A fatal message ends with a line feed on Linux, where the shell's
    # prompt would land on its line, and as it is on Windows.
    pairs = [("{banner}", BANNER), ("{NAME}", name), ("{end}", "" if folder.windows else "\n"),
             ("{dir}", folder.seen(folder.prog)),
             ("{caller}", folder.seen(folder.caller)), ("{/}", "\\" if folder.windows else "/")]
    base = pairs + [("{version}", VERSION[0])]
    pairs = base + [("{%s}" % key, value) for key, value in TEXTS.items()] + base
    for mark, value in pairs:
        text = text.replace(mark, value)
    return text


def make_file(path, recipe, feeders):
    parent = os.path.dirname(path)
    os.makedirs(parent, exist_ok=True)
    if "symlink" in recipe:
        os.symlink(latin1(recipe["symlink"]), path)
    elif "hardlink" in recipe:
        os.link(os.path.join(parent, latin1(recipe["hardlink"])), path)
    elif recipe.get("dir"):
        os.mkdir(path)
    elif "sparse" in recipe:
        with open(path, "wb") as f:
            f.truncate(recipe["sparse"])
    elif "fifo" in recipe:
        os.mkfifo(path)
        if recipe["fifo"] is not None:
            feeders.append(Feeder(path, build(recipe["fifo"])))
    else:
        with open(path, "wb") as f:
            f.write(build(recipe))
        if recipe.get("readonly"):
            os.chmod(path, 0o444)


class Feeder(threading.Thread):
    """Writes a FIFO's content once a reader opens it."""

    def __init__(self, path, data):
        super().__init__(daemon=True)
        self.path, self.data = path, data
        self.start()

    def run(self):
        try:
            with open(self.path, "wb") as f:
                f.write(self.data)
        except OSError:
            pass

    def finish(self):
        if self.is_alive():
            # Nobody read it: open the other end so the writer can give up.
            fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
            self.join(5)
            os.close(fd)
        self.join(5)


def snapshot(path):
    # Big sparse files are judged by the program's messages alone.
    if os.path.isfile(path) and os.path.getsize(path) < (64 << 20):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None
    return None


def check_file(key, want, folder, before):
    path = folder.host(key)
    exists = os.path.lexists(path)
    got = snapshot(path)
    if isinstance(want, str):
        want = {want: True}
    problems = []

    def need(ok, text):
        if not ok:
            problems.append("%s: %s" % (key, text))

    if want.get("absent"):
        need(not exists, "should not exist")
        return problems
    if not exists:
        return ["%s: missing" % key]
    if want.get("unchanged"):
        need(got == before.get(key), "changed: %s" % show(got, before.get(key)))
    if want.get("empty"):
        need(got == b"", "not empty: %s" % show(got, b""))
    if "bytes" in want:
        expected = build(want["bytes"])
        need(got == expected, "bytes differ: %s" % show(got, expected))
    if "same_as" in want:
        other = snapshot(folder.host(want["same_as"]))
        need(got == other, "differs from %s: %s" % (want["same_as"], show(got, other)))
    if "copy_of_inplace" in want:
        other = snapshot(folder.host(want["copy_of_inplace"])) or b""
        need(got is not None and got[-1:] == b"\0" and other[:len(got)] == got,
             "not %s up to its end marker: %s" % (want["copy_of_inplace"], show(got, other[:len(got or b"")])))
    if "symlink_to" in want:
        need(os.path.islink(path) and os.readlink(path) == latin1(want["symlink_to"]), "no longer a symlink")
    if "hardlink_of" in want:
        other = os.stat(folder.host(want["hardlink_of"]))
        need(os.stat(path).st_ino == other.st_ino, "no longer the same file as %s" % want["hardlink_of"])
    if "same_data_as" in want:
        source = folder.host(want["same_data_as"])
        ours_names, their_names = bsdtar_names(path), bsdtar_names(source)
        need(len(ours_names) == len(their_names), "bsdtar lists %d members, %s %d" % (
            len(ours_names), want["same_data_as"], len(their_names)))
        for ours, theirs in zip(ours_names, their_names):
            need(bsdtar_extract(path, ours) == bsdtar_extract(source, theirs),
                 "data of %r differs from %r in %s" % (ours, theirs, want["same_data_as"]))
    if "bsdtar" in want:
        names = bsdtar_names(path)
        expected = [latin1(n) for n in want["bsdtar"]]
        need(names == expected, "bsdtar lists %r, expected %r" % (names, expected))
        if "originals" in want:
            originals = make_fixtures.ORIGINALS[want["originals"]]
            for listed, (_, data) in zip(names, originals):
                need(bsdtar_extract(path, listed) == data, "data of %r differs from the original" % listed)
    if "byte_at" in want:
        for offset, value in want["byte_at"].items():
            at = int(offset)
            need(got is not None and len(got) > at and got[at] == value,
                 "byte %d is %r, expected 0x%02x" % (at, got[at:at + 1] if got else None, value))
    if "bsdtar_data" in want:
        for name, text in want["bsdtar_data"].items():
            data = bsdtar_extract(path, latin1(name))
            need(data == latin1(text), "bsdtar extracts %r from %r, expected %r" % (data, name, latin1(text)))
    if "lhasa" in want:
        lhasa_check(path, want["lhasa"])
    return problems


def show(got, expected, width=48):
    if got is None:
        return "file unreadable"
    if expected is None:
        return "nothing to compare with"
    at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
    return "first difference at byte %d of %d (expected %d bytes): got %s, expected %s" % (
        at, len(got), len(expected), got[at:at + width].hex(), expected[at:at + width].hex())


def merged(obj, opts):
    result = {k: v for k, v in obj.items() if k not in ("windows", "windows_8bit")}
    if opts.windows:
        result.update(obj.get("windows", {}))
    if opts.eight_bit:
        result.update(obj.get("windows_8bit", {}))
    return result


def run_case(case, opts):
    if opts.windows and "linux_only" in case:
        raise Skip(case["linux_only"])
    if not opts.windows and "windows_only" in case:
        raise Skip(case["windows_only"])
    if "needs_non_root" in case and os.geteuid() == 0:
        raise Skip(case["needs_non_root"])
    root = os.path.realpath(tempfile.mkdtemp(prefix="lzhdat-e2e-"))
    folder = Folder(root, opts.windows)
    if "program_folder" in case:
        folder.prog = os.path.join(folder.prog, case["program_folder"])
        os.makedirs(folder.prog)
    feeders = []
    try:
        program_name = case.get("program", os.path.splitext(os.path.basename(opts.program))[0])
        program_name += os.path.splitext(opts.program)[1]
        program = os.path.join(folder.prog, program_name)
        shutil.copy2(opts.program, program)
        usage_name = program_name.upper() if opts.windows else program_name

        for key, recipe in case.get("files", {}).items():
            make_file(folder.host(key), recipe, feeders)
        before = {key: snapshot(folder.host(key)) for key in case.get("files", {})}

        problems = []
        runs = case.get("runs", [case])
        for number, run in enumerate(runs, 1):
            if opts.windows and "linux_only" in run:
                continue
            run = merged(run, opts)
            label = "run %d: " % number if len(runs) > 1 else ""
            problems += [label + p for p in run_once(run, program, folder, usage_name, opts)]
        for feeder in feeders:
            feeder.finish()
        for key, want in merged(case, opts).get("expect", {}).items():
            problems += check_file(key, want, folder, before)
        # A copy's scratch file goes however the run ends.
        problems += ["scratch file left: %s" % os.path.relpath(os.path.join(r, n), root)
                     for r, _, names in os.walk(root) for n in names if SCRATCH.search(n)]
        return problems
    finally:
        for feeder in feeders:
            feeder.finish()
        if opts.keep:
            print("  kept %s" % root)
        else:
            shutil.rmtree(root, ignore_errors=True)


def run_once(run, program, folder, usage_name, opts):
    args = [latin1(expand(a, folder, usage_name)) for a in run.get("args", [])]
    if "argv0" in run:
        # Linux only: the name the program was started by, as a shell passes it.
        argv, executable = [latin1(run["argv0"])] + args, program
    else:
        argv, executable = [os.fsencode(a) for a in opts.prefix + [program]] + args, None
    cwd = folder.caller if run.get("cwd") == "caller" else folder.prog
    env = dict(os.environ)
    if opts.windows:
        env.setdefault("WINEDEBUG", "-all")
    stdout = subprocess.PIPE
    if run.get("stdout_to"):
        # As a shell's "> FILE": the file is truncated, and what stands in it afterwards is the output.
        stdout = os.open(folder.host(run["stdout_to"]), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    if run.get("stdout_closed"):
        # A reader that has gone away before the first line: every write to stdout fails.
        reader, stdout = os.pipe()
        os.close(reader)
    preexec = None
    if "file_size_limit" in run:
        # Linux only: as a shell leaves it, SIGXFSZ at its default.
        def preexec(limit=run["file_size_limit"]):
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    try:
        proc = subprocess.Popen(argv, executable=executable, cwd=cwd, env=env, stdin=subprocess.PIPE,
                                stdout=stdout, stderr=subprocess.PIPE, start_new_session=True,
                                preexec_fn=preexec)
        if stdout != subprocess.PIPE:
            os.close(stdout)
        out, err = proc.communicate(b"", timeout=opts.timeout)
        out = out or b""
        if run.get("stdout_to"):
            with open(folder.host(run["stdout_to"]), "rb") as f:
                out = f.read()
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        return ["no end within %g s (killed)" % opts.timeout]
    eol = "\r\n" if opts.windows else "\n"
    want_out = latin1(expand(run.get("stdout", "{banner}"), folder, usage_name).replace("\n", eol))
    want_err = latin1(expand(run.get("stderr", ""), folder, usage_name).replace("\n", eol))
    problems = []
    if run.get("stdout_closed"):
        want_out = b""
    if b"{size}" in want_out:
        pattern = re.escape(want_out).replace(re.escape(b"{size}"), rb"[0-9]{1,3}(?:,[0-9]{3})*")
        if re.fullmatch(pattern, out, re.S) is not None:
            want_out = out
    if out != want_out:
        problems.append("stdout differs:\n    got      %r\n    expected %r" % (out, want_out))
    if err != want_err:
        problems.append("stderr differs:\n    got      %r\n    expected %r" % (err, want_err))
    status = run.get("status", 0) & 0xFF
    if proc.returncode != status:
        problems.append("exit status %d, expected %d" % (proc.returncode, status))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--exec-prefix", default="", help="command to run the program with, e.g. wine")
    parser.add_argument("--windows", action="store_true", help="expect the Windows build's behaviour")
    parser.add_argument("--eight-bit", action="store_true",
                        help="with --windows: the program runs in 8-bit mode; \"windows_8bit\" fields apply too")
    parser.add_argument("--cases", default=os.path.join(HERE, "cases.json"))
    parser.add_argument("--version", default="", help="the project's version, which --version prints")
    parser.add_argument("--only", default="", help="run the cases whose name holds this text")
    parser.add_argument("--timeout", type=float, default=20.0, help="seconds per run")
    parser.add_argument("--keep", action="store_true", help="keep each case's folder")
    opts = parser.parse_args()
    opts.program = os.path.abspath(opts.program)
    opts.prefix = shlex.split(opts.exec_prefix)
    with open(opts.cases, encoding="utf-8") as f:
        table = json.load(f)
    VERSION[0] = opts.version
    RECIPES.update(table.get("recipes", {}))
    TEXTS.update(table.get("texts", {}))
    cases = table["cases"]

    if opts.prefix:
        # A first start may print set-up chatter (a new Wine prefix); keep it out of the cases.
        subprocess.run(opts.prefix + [opts.program], capture_output=True, timeout=300)

    counts = {"PASS": 0, "FAIL": 0, "SKIP": 0, "XFAIL": 0}
    for case in cases:
        if opts.only not in case["name"]:
            continue
        case = merged(case, opts)
        try:
            problems = run_case(case, opts)
        except Skip as reason:
            print("SKIP %s: %s" % (case["name"], reason))
            counts["SKIP"] += 1
            continue
        except CaseError as error:
            problems = [str(error)]
        except Exception as error:  # a broken case must not stop the others
            problems = ["runner error: %r" % (error,)]
        if case.get("xfail"):
            if problems:
                print("XFAIL %s: %s" % (case["name"], case["xfail"]))
                for p in problems:
                    print("  " + p)
                counts["XFAIL"] += 1
                continue
            problems = ["passes although marked expected-to-fail (%s): remove the mark" % case["xfail"]]
        verdict = "FAIL" if problems else "PASS"
        counts[verdict] += 1
        print("%s %s" % (verdict, case["name"]))
        for p in problems:
            print("  " + p)
    print("%d passed, %d failed, %d skipped, %d expected to fail" % (
        counts["PASS"], counts["FAIL"], counts["SKIP"], counts["XFAIL"]))
    return 1 if counts["FAIL"] else 0


if __name__ == "__main__":
    sys.exit(main())
