#!/usr/bin/env python3
"""A console window of the run's own, seen on a real X display under Wine.

    console_window.py --program lzhdat.exe --probe lzhdat_console_probe.exe \
                      --archive samples/SAMPLE.LZH --prefix DIR

Started as Explorer starts it (a console made for it alone, through the
probe), lzhdat.exe must do its work, show its transcript and one more line,
the prompt, and stay alive: a Shift alone does not end it, a space does, and
then with the status the run had. That for an archive dragged onto the exe
(converted in place), a double-click and a drop of three files (the usage
line and what to do), an archive that cannot be opened and a damaged one.
Two archives dropped at once: it asks before the second is replaced, keeps
both while it waits, replaces on Y and keeps both on N, then waits as ever.
An archive with a -lh0- member: after Done! it offers to recompress, keeps
the archive on N and recompresses it in place on Y. A folder dropped onto the
exe becomes the DAT beside it, and waits; dropped again, it asks before the
DAT is replaced, keeping it on N. Started any other way (streams redirected, as
the test runner starts it; from cmd.exe in a console window of its own; in a
Linux terminal) it must end by itself, as before, with no prompt anywhere.

The display and the skips are those of fault_box.py; the Wine prefix DIR is
made on first use, and everything in it is ended at the end, as is the Xvfb.
"""
import argparse
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from fault_box import WINE_START, display_session, xdotool

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import wine_path  # noqa: E402

PROMPT = "Press any key to close this window."
DRAG = "Drag one archive at a time onto lzhdat.exe: it is converted where it lies.\n"
QUESTION = ('"%s" exists. Replace it with a converted copy of "%s"? Press Y to replace it, any other key to keep '
            "both as they are.\n")
RECOMPRESS = ("\n1 member is not packed with -lh5-, and the game may not read it. Press Y to recompress it as -lh5- "
              'now, any other key to keep "%s" as it is.\n')
PACK_QUESTION = ('"%s" exists. Replace it with a DAT packed from the folder "%s"? Press Y to replace it, any other '
                 "key to keep it as it is.\n")
BANNER = "\nLZH to DAT converter for KESTRAVELMODRIN\n----------------------------------------\n\n"
# A run that does not wait ends well within this; one that waits never does.
LIMIT = 30.0
# Attaching the screen reader adds a process to the console, so it comes only
# once the program has long made its decision at start-up.
SETTLE = 3.0


def kill(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def read_line(proc, seconds):
    """The next line of proc's output, or "" when none comes in time."""
    ready, _, _ = select.select([proc.stdout], [], [], seconds)
    return proc.stdout.readline().decode("latin-1") if ready else ""


def screen_of(opts, env, pid):
    done = subprocess.run(WINE_START + [opts.probe, "screen", str(pid)], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=LIMIT)
    return done.stdout.decode("latin-1") if done.returncode == 0 else None


def console_window(env):
    found = xdotool("search", "--onlyvisible", "--name", r"lzhdat\.exe$", env=env).stdout.split()
    return found[0] if len(found) == 1 else None


def own_console_case(opts, env, arguments, status, expected_screen, ready=None):
    """Runs lzhdat.exe in a console of its own; problems, and what was seen."""
    command = " ".join([wine_path(opts.program)] + arguments)
    launcher = subprocess.Popen(WINE_START + [opts.probe, "start", command], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        first = read_line(launcher, LIMIT).split()
        if len(first) != 2 or first[0] != "pid":
            return ["not started: %r" % " ".join(first)], None
        pid = int(first[1])
        started = time.time()
        while launcher.poll() is None and (time.time() < started + SETTLE or (ready and not ready())):
            if time.time() > started + LIMIT:
                return ["its work was not done within %d s" % LIMIT], None
            time.sleep(0.1)
        screen = None
        while launcher.poll() is None and time.time() < started + SETTLE + LIMIT:
            screen = screen_of(opts, env, pid)
            if screen is not None and screen.rstrip("\n").endswith(PROMPT):
                break
            time.sleep(0.3)
        if launcher.poll() is not None:
            return ["it ended by itself, with status %d, and no key sent" % launcher.returncode], screen
        problems = []
        if screen is None or unwrapped(screen) != expected_screen:
            problems.append("the window held %r, expected %r" % (screen, expected_screen))

        window = console_window(env)
        if window is None:
            problems.append("no one X window titled ...lzhdat.exe")
            return problems, screen
        xdotool("windowfocus", "--sync", window, env=env)
        xdotool("key", "--clearmodifiers", "shift", env=env)
        time.sleep(1.5)
        if launcher.poll() is not None:
            problems.append("Shift alone ended it")
            return problems, screen
        xdotool("key", "--clearmodifiers", "space", env=env)
        try:
            launcher.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            problems.append("it did not end within %d s of the space" % LIMIT)
            return problems, screen
        if launcher.returncode & 0xFF != status:
            problems.append("exit status %d, expected %d" % (launcher.returncode & 0xFF, status))
        return problems, screen
    finally:
        kill(launcher)


# Wine's console window is this many columns wide; a longer line wraps.
COLUMNS = 80


def unwrapped(screen):
    """The window's text with each wrapped line joined again: a full row
    goes on in the next."""
    if screen is None:
        return None
    rows = screen.split("\n")
    return "".join(row + ("" if len(row) >= COLUMNS and i < len(rows) - 1 else "\n")
                   for i, row in enumerate(rows))[:-1]


def start_own(opts, env, arguments):
    command = " ".join([wine_path(opts.program)] + arguments)
    return subprocess.Popen(WINE_START + [opts.probe, "start", command], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)


def screen_until(opts, env, launcher, pid, ending, seconds):
    """The window's text once it ends with ending, or the last seen."""
    screen = None
    deadline = time.time() + seconds
    while launcher.poll() is None and time.time() < deadline:
        screen = screen_of(opts, env, pid)
        if screen is not None and unwrapped(screen).rstrip("\n").endswith(ending.rstrip("\n")):
            break
        time.sleep(0.3)
    return screen


def answered_case(opts, env, arguments, question, key, expected_screen, waiting, check, then=None):
    """A run that asks in its window: the question, the key, the wait.
    waiting: files that must not change while the question waits; check():
    problems of the files once it was answered; then: a later question and
    its key."""
    before = {path: open(path, "rb").read() for path in waiting}
    launcher = start_own(opts, env, arguments)
    try:
        first = read_line(launcher, LIMIT).split()
        if len(first) != 2 or first[0] != "pid":
            return ["not started: %r" % " ".join(first)], None
        pid = int(first[1])
        time.sleep(SETTLE)
        screen = screen_until(opts, env, launcher, pid, question, LIMIT)
        if launcher.poll() is not None:
            return ["it ended without asking, status %d" % launcher.returncode], screen
        problems = []
        if not unwrapped(screen).endswith(question):
            return ["the window held %r, not the question" % screen], screen
        # While it waits, nothing has been opened for writing.
        time.sleep(1.0)
        for path, data in before.items():
            if open(path, "rb").read() != data:
                problems.append("%s changed while the question waited" % os.path.basename(path))
        window = console_window(env)
        if window is None:
            return problems + ["no one X window titled ...lzhdat.exe"], screen
        xdotool("windowfocus", "--sync", window, env=env)
        xdotool("key", "--clearmodifiers", key, env=env)
        if then is not None:
            screen = screen_until(opts, env, launcher, pid, then[0], LIMIT)
            if not unwrapped(screen).endswith(then[0]):
                problems.append("the window held %r, not the second question" % screen)
            xdotool("key", "--clearmodifiers", then[1], env=env)
        screen = screen_until(opts, env, launcher, pid, PROMPT, LIMIT)
        if launcher.poll() is not None:
            return problems + ["it ended by itself after the answer, status %d" % launcher.returncode], screen
        shown = unwrapped(screen)
        if callable(expected_screen) and not expected_screen(shown) or \
                not callable(expected_screen) and shown != expected_screen:
            problems.append("the window held %r, expected %r" % (screen, expected_screen))
        problems += check()
        xdotool("key", "--clearmodifiers", "space", env=env)
        try:
            launcher.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            return problems + ["it did not end within %d s of the space" % LIMIT], screen
        if launcher.returncode & 0xFF != 0:
            problems.append("exit status %d, expected 0" % (launcher.returncode & 0xFF))
        return problems, screen
    finally:
        kill(launcher)


def asked_case(opts, env, source, target, key, expected_screen, target_after, then=None):
    """Two archives dropped at once: asked before the second is replaced."""
    before = open(source, "rb").read()

    def check():
        problems = []
        if open(source, "rb").read() != before:
            problems.append("the dropped source changed")
        if open(target, "rb").read() != target_after:
            problems.append("the second archive is %s" % ("replaced" if key == "n" else "unchanged"))
        return problems

    question = QUESTION % (wine_path(target), wine_path(source))
    return answered_case(opts, env, [wine_path(source), wine_path(target)], question, key, expected_screen,
                         (source, target), check, then)


def methods_of(path):
    """The method of each member of a level-1 archive."""
    data, at, found = open(path, "rb").read(), 0, []
    while at + 27 <= len(data) and data[at] != 0:
        found.append(data[at + 2:at + 7])
        at += data[at] + 2 + int.from_bytes(data[at + 7:at + 11], "little")
    return found


def redirected_run(opts, env, arguments):
    """The test runner's way: (problems, standard output)."""
    proc = subprocess.Popen(WINE_START + [opts.program] + arguments, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        kill(proc)
        return ["still running after %d s" % LIMIT], b""
    problems = []
    if proc.returncode != 0 or err:
        problems.append("status %d, standard error %r" % (proc.returncode, err))
    if PROMPT.encode() in out:
        problems.append("the prompt is in its output: %r" % out)
    return problems, out


def cmd_window_run(opts, env, arguments):
    """cmd.exe started in a console window of its own runs the tool in it."""
    command = " ".join(["cmd.exe", "/c", wine_path(opts.program)] + arguments)
    launcher = subprocess.Popen(WINE_START + [opts.probe, "start", command], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        launcher.communicate(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        kill(launcher)
        return ["still running after %d s" % LIMIT]
    return [] if launcher.returncode == 0 else ["status %d" % launcher.returncode]


def terminal_run(env, opts, arguments):
    """Wine started in a Linux terminal: its console has no window."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(WINE_START + [opts.program] + arguments, env=env, stdin=slave, stdout=slave,
                            stderr=slave, start_new_session=True)
    os.close(slave)
    seen = b""
    deadline = time.time() + LIMIT
    try:
        while time.time() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal's last writer has gone
                    chunk = b""
                if not chunk and proc.poll() is not None:
                    break
                seen += chunk
            elif proc.poll() is not None:
                break
        if proc.poll() is None:
            return ["still running after %d s" % LIMIT]
        problems = [] if proc.returncode == 0 else ["status %d" % proc.returncode]
        # Wine's terminal console draws each character with escapes between,
        # and a space as a cursor move.
        shown = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", seen).replace(b" ", b"")
        if b"Done!" not in shown or PROMPT.replace(" ", "").encode() in shown:
            problems.append("the terminal showed %r" % shown)
        return problems
    finally:
        kill(proc)
        os.close(master)


def run_cases(opts, env, root):
    # Short paths without spaces: no line of the transcript wraps in the
    # window, and cmd.exe takes the command line as it stands.
    shutil.copy(opts.program, os.path.join(root, "lzhdat.exe"))
    opts.program = os.path.join(root, "lzhdat.exe")
    sample = open(opts.archive, "rb").read()
    folders = {}
    for name in ("own", "ownyes", "redirected", "cmd", "terminal"):
        folders[name] = os.path.join(root, name)
        os.mkdir(folders[name])
        with open(os.path.join(folders[name], "MOD.LZH"), "wb") as f:
            f.write(sample)
    with open(os.path.join(root, "BAD.LZH"), "wb") as f:
        f.write(sample[:30])  # cut inside the first header
    mod = {name: wine_path(os.path.join(folder, "MOD.LZH")) for name, folder in folders.items()}
    results = []

    problems, out = redirected_run(opts, env, [mod["redirected"]])
    converted = open(os.path.join(folders["redirected"], "MOD.LZH"), "rb").read()
    if converted == sample:
        problems.append("the archive was not converted")
    results.append(("streams redirected, as the test runner starts it: ended by itself", problems, None))
    transcript = out.decode("latin-1").replace("\r\n", "\n")

    # The sample's README.TXT is -lh0-: after Done! the window offers to
    # recompress it; another key keeps the archive as converted.
    def kept_converted():
        return [] if open(os.path.join(folders["own"], "MOD.LZH"), "rb").read() == converted else ["not converted"]

    question = RECOMPRESS % mod["own"]
    problems, screen = answered_case(opts, env, [mod["own"]], question, "n",
                                     transcript.replace(mod["redirected"], mod["own"]) + question + "\n" + PROMPT +
                                     "\n", (), kept_converted)
    results.append(("an archive dragged onto the exe, in a console of its own: converted, asked to recompress, "
                    "kept on N, waited", problems, screen))

    def all_lh5():
        methods = methods_of(os.path.join(folders["ownyes"], "MOD.LZH"))
        return [] if methods and all(m == b"-lh5-" for m in methods) else ["methods %r after Y" % methods]

    question = RECOMPRESS % mod["ownyes"]
    head = transcript.replace(mod["redirected"], mod["ownyes"]) + question + "\n"
    problems, screen = answered_case(
        opts, env, [mod["ownyes"]], question, "y",
        lambda shown: shown.startswith(head + 'Modifying "%s" ...\n\n' % mod["ownyes"]) and
        'Recompressing "readme.txt": -lh0- ' in shown and shown.endswith("Done!\n\n" + PROMPT + "\n"),
        (), all_lh5)
    results.append(("an archive dragged onto the exe, Y pressed: recompressed in place, waited", problems, screen))

    # A folder dropped onto the exe becomes <folder>.DAT beside it.
    packs = {}
    for name in ("castle_r", "castle_o", "castle_a"):
        packs[name] = os.path.join(root, name)
        os.makedirs(os.path.join(packs[name], "Maps"))
        with open(os.path.join(packs[name], "README.TXT"), "wb") as f:
            f.write(b"read me\r\n")
        with open(os.path.join(packs[name], "Maps", "LEVEL01.MAP"), "wb") as f:
            f.write(b"map " * 500)
    problems, out = redirected_run(opts, env, [wine_path(packs["castle_r"])])
    results.append(("a folder, streams redirected: packed, ended by itself", problems, None))
    packed = out.decode("latin-1").replace("\r\n", "\n")
    dat = packs["castle_o"] + ".DAT"

    def dat_made():
        return os.path.exists(dat) and methods_of(dat) == [b"-lh5-", b"-lh5-"]

    own_cases = [
        ("a folder dropped onto the exe: the DAT beside it made", [wine_path(packs["castle_o"])], 0,
         packed.replace(wine_path(packs["castle_r"]), wine_path(packs["castle_o"])) + "\n" + PROMPT + "\n",
         dat_made),
        ("a double-click", [], 2,
         BANNER + "usage: LZHDAT.EXE <lzhfile> [<datfile>]\n" + DRAG + "\n" + PROMPT + "\n", None),
        ("three files dropped", [mod["cmd"], mod["terminal"], mod["redirected"]], 2,
         BANNER + "usage: LZHDAT.EXE <lzhfile> [<datfile>]\n" + DRAG + "\n" + PROMPT + "\n", None),
        ("an archive that cannot be opened", [wine_path(os.path.join(root, "NONE.LZH"))], 1,
         BANNER + 'ERROR: could not open "%s"\n' % wine_path(os.path.join(root, "NONE.LZH")) +
         "There is no such file: check the name.\n\n" + PROMPT + "\n", None),
        ("a damaged archive", [wine_path(os.path.join(root, "BAD.LZH"))], 255,
         BANNER + 'Modifying "%s" ...\n\nError reading from stream\n\n' % wine_path(os.path.join(root, "BAD.LZH"))
         + PROMPT + "\n", None),
    ]
    for label, arguments, status, expected, ready in own_cases:
        problems, screen = own_console_case(opts, env, arguments, status, expected, ready)
        results.append(("%s, in a console of its own: waited, ended with %d on a space" % (label, status),
                        problems, screen))

    # Two archives dropped at once: A.LZH first, B.LZH second.
    ask = os.path.join(root, "ask")
    os.mkdir(ask)
    source, target = os.path.join(ask, "A.LZH"), os.path.join(ask, "B.LZH")
    other = b"B's own archive"
    for key, replaced in (("y", True), ("n", False)):
        with open(source, "wb") as f:
            f.write(sample)
        with open(target, "wb") as f:
            f.write(other)
        question = QUESTION % (wine_path(target), wine_path(source))
        if replaced:
            tail = transcript.replace(mod["redirected"], wine_path(source))
            tail = tail[len(BANNER):].replace("Modifying \"%s\" ...\n\n" % wine_path(source),
                                              "Reading from \"%s\" ...\nWriting to \"%s\" ...\n\n"
                                              % (wine_path(source), wine_path(target)))
            # The copy holds the sample's -lh0- member: asked to recompress,
            # and kept on N.
            tail += RECOMPRESS % wine_path(target)
        else:
            tail = "Nothing was changed.\n"
        expected = BANNER + question + tail + "\n" + PROMPT + "\n"
        then = (RECOMPRESS % wine_path(target), "n") if replaced else None
        problems, screen = asked_case(opts, env, source, target, key, expected, converted if replaced else other, then)
        results.append(("two archives dropped, %s pressed: %s, waited, ended with 0 on a space"
                        % (key.upper(), "the second replaced" if replaced else "both kept"), problems, screen))

    # A folder dropped again, its DAT there: asked before it is replaced.
    old = b"an older DAT"
    existing = packs["castle_a"] + ".DAT"
    for key in ("n", "y"):
        with open(existing, "wb") as f:
            f.write(old)
        question = PACK_QUESTION % (wine_path(existing), wine_path(packs["castle_a"]))
        if key == "n":
            expected = BANNER + question + "Nothing was changed.\n\n" + PROMPT + "\n"
        else:
            expected = BANNER + question + packed.replace(wine_path(packs["castle_r"]),
                                                          wine_path(packs["castle_a"]))[len(BANNER):] + "\n" + \
                PROMPT + "\n"

        def dat_state(key=key):
            kept = open(existing, "rb").read() == old
            return [] if kept == (key == "n") else ["the DAT was %s" % ("kept" if kept else "replaced")]

        problems, screen = answered_case(opts, env, [wine_path(packs["castle_a"])], question, key, expected,
                                         (existing,), dat_state)
        results.append(("a folder dropped, its DAT there, %s pressed: %s, waited" %
                        (key.upper(), "kept" if key == "n" else "replaced"), problems, screen))

    # Started with redirected streams nothing asks: the copy is made at once.
    with open(target, "wb") as f:
        f.write(other)
    problems, out = redirected_run(opts, env, [wine_path(source), wine_path(target)])
    if open(target, "rb").read() != converted:
        problems.append("B.LZH is not the converted copy")
    if b"exists" in out:
        problems.append("it asked: %r" % out)
    results.append(("two archives, streams redirected: copied at once, no question", problems, None))

    problems = cmd_window_run(opts, env, [mod["cmd"]])
    if open(os.path.join(folders["cmd"], "MOD.LZH"), "rb").read() != converted:
        problems.append("the archive was not converted")
    results.append(("from cmd.exe in a console window of its own: ended by itself, status 0", problems, None))

    problems = terminal_run(env, opts, [mod["terminal"]])
    results.append(("in a Linux terminal: ended by itself, status 0, no prompt", problems, None))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--archive", required=True)
    parser.add_argument("--prefix", required=True)
    opts = parser.parse_args()
    opts.program = os.path.abspath(opts.program)
    opts.probe = os.path.abspath(opts.probe)

    failures = 0
    with display_session(os.path.abspath(opts.prefix)) as env:
        if env is None:
            return 77
        with tempfile.TemporaryDirectory(prefix="lzhdat-console-", dir="/tmp") as root:
            for label, problems, screen in run_cases(opts, env, root):
                print("%s %s" % ("FAIL" if problems else "PASS", label))
                for p in problems:
                    print("  " + p)
                if screen is not None:
                    print("  the window held:\n" + "".join("    | %s\n" % line for line in screen.split("\n")[:-1]),
                          end="")
                failures += bool(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
