#!/usr/bin/env python3
"""A console window of the run's own, seen on a real X display under Wine.

    console_window.py --program lzhdat.exe --probe lzhdat_console_probe.exe \
                      --archive samples/SAMPLE.LZH --prefix DIR

Started as Explorer starts it (a console made for it alone, through the
probe), lzhdat.exe must do its work, show its transcript and one more line,
the prompt, and stay alive: a Shift alone does not end it, a space does, and
then with the status the run had. That for an archive dragged onto the exe
(converted in place), a double-click (the usage line), an archive that cannot
be opened and a damaged one. Started any other way (streams redirected, as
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

PROMPT = "Press any key to close this window."
BANNER = "\nLZH to DAT converter for KESTRAVELMODRIN\n----------------------------------------\n\n"
# A run that does not wait ends well within this; one that waits never does.
LIMIT = 30.0
# Attaching the screen reader adds a process to the console, so it comes only
# once the program has long made its decision at start-up.
SETTLE = 3.0


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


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
    command = " ".join([windows_path(opts.program)] + arguments)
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
        if screen is None or screen != expected_screen:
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
    command = " ".join(["cmd.exe", "/c", windows_path(opts.program)] + arguments)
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
    for name in ("own", "redirected", "cmd", "terminal"):
        folders[name] = os.path.join(root, name)
        os.mkdir(folders[name])
        with open(os.path.join(folders[name], "MOD.LZH"), "wb") as f:
            f.write(sample)
    with open(os.path.join(root, "BAD.LZH"), "wb") as f:
        f.write(sample[:30])  # cut inside the first header
    mod = {name: windows_path(os.path.join(folder, "MOD.LZH")) for name, folder in folders.items()}
    results = []

    problems, out = redirected_run(opts, env, [mod["redirected"]])
    converted = open(os.path.join(folders["redirected"], "MOD.LZH"), "rb").read()
    if converted == sample:
        problems.append("the archive was not converted")
    results.append(("streams redirected, as the test runner starts it: ended by itself", problems, None))
    transcript = out.decode("latin-1").replace("\r\n", "\n")

    def own_converted():
        return open(os.path.join(folders["own"], "MOD.LZH"), "rb").read() == converted

    own_cases = [
        ("an archive dragged onto the exe", [mod["own"]], 0,
         transcript.replace(mod["redirected"], mod["own"]) + "\n" + PROMPT + "\n", own_converted),
        ("a double-click", [], 0,
         BANNER + "usage: LZHDAT.EXE <lzhfile> [<datfile>]\n\n" + PROMPT + "\n", None),
        ("an archive that cannot be opened", [windows_path(os.path.join(root, "NONE.LZH"))], 1,
         BANNER + 'ERROR: could not open "%s"\n\n' % windows_path(os.path.join(root, "NONE.LZH")) + PROMPT + "\n",
         None),
        ("a damaged archive", [windows_path(os.path.join(root, "BAD.LZH"))], 255,
         BANNER + 'Modifying "%s" ...\n\nError reading from stream\n\n' % windows_path(os.path.join(root, "BAD.LZH"))
         + PROMPT + "\n", None),
    ]
    for label, arguments, status, expected, ready in own_cases:
        problems, screen = own_console_case(opts, env, arguments, status, expected, ready)
        results.append(("%s, in a console of its own: waited, ended with %d on a space" % (label, status),
                        problems, screen))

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
