#!/usr/bin/env python3
"""The fault report's box, seen on a real X display under Wine.

    fault_box.py --fault-box lzhdat_fault_box.exe --probe lzhdat_box_probe.exe --prefix DIR

For an access violation and an integer divide by zero, the helper built from
the tool's fault-report code faults; the box must come up as one X window
titled "Windows exception" (found by xdotool), and, as Windows sees it (the
probe), with that title, the fault's name as its text and one button. xdotool
then presses Return in it, and the program must end with status -1 (255).

The display is an Xvfb of our own, or the one in DISPLAY where Xvfb is
missing; with neither, or without xdotool, the test is skipped (status 77).
The Wine prefix DIR is made on first use, with Wine's debugger off so that a
fault the report misses ends the program at once; everything in it is ended
at the end, as is the Xvfb.
"""
import argparse
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import time

WINE = os.environ.get("LZHDAT_WINE", "/usr/lib/wine/wine64")
# As in cmake/wine-run.sh: without Wine's preloader, randomised addresses make
# about one start in 3000 fail before the program runs.
WINE_START = [WINE]
if shutil.which("setarch") and subprocess.run(["setarch", os.uname().machine, "-R", "true"],
                                               capture_output=True).returncode == 0:
    WINE_START = ["setarch", os.uname().machine, "-R", WINE]
WINESERVER = os.environ.get("LZHDAT_WINESERVER", "/usr/lib/wine/wineserver")
TITLE = "Windows exception"
FAULTS = [("access", "EXCEPTION_ACCESS_VIOLATION"), ("divide", "EXCEPTION_INT_DIVIDE_BY_ZERO")]


def start_xvfb():
    """An Xvfb on a free display number: (process, ":N"), or (None, None)."""
    if shutil.which("Xvfb") is None:
        return None, None
    reader, writer = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                            pass_fds=(writer,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(writer)
    number = b""
    deadline = time.time() + 15
    while not number.endswith(b"\n") and time.time() < deadline:
        chunk = os.read(reader, 16)
        if not chunk:
            break
        number += chunk
    os.close(reader)
    if not number.strip().isdigit():
        proc.kill()
        return None, None
    return proc, ":" + number.strip().decode()


def xdotool(*args, env):
    return subprocess.run(["xdotool"] + list(args), env=env, capture_output=True, text=True, timeout=20)


def box_windows(env):
    found = xdotool("search", "--onlyvisible", "--name", "^%s$" % TITLE, env=env)
    return found.stdout.split()


def see_one_fault(opts, env, fault, name):
    """Problems seen with one fault, and a line that says what was seen."""
    problems = []
    program = subprocess.Popen(WINE_START + [opts.fault_box, fault], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    probe = subprocess.Popen(WINE_START + [opts.probe, TITLE, str(int(opts.timeout))], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        # A program that ends without a box fails at once, not after the wait.
        deadline = time.time() + opts.timeout + 10
        while probe.poll() is None and program.poll() is None and time.time() < deadline:
            time.sleep(0.1)
        if program.poll() is not None and probe.poll() is None:
            return ["%s: the program ended with status %d and no box" % (fault, program.returncode)], ""
        if probe.poll() is None:
            return ["%s: the probe did not end within %d s" % (fault, opts.timeout + 10)], ""
        seen = dict(line.split(": ", 1) for line in probe.stdout.read().decode("latin-1").splitlines()
                    if ": " in line)
        if probe.returncode != 0:
            return ["%s: no box titled %r came within %d s" % (fault, TITLE, opts.timeout)], ""

        windows = []
        for _ in range(50):
            windows = box_windows(env)
            if windows:
                break
            time.sleep(0.1)
        x_title = xdotool("getwindowname", windows[0], env=env).stdout.strip() if windows else None
        geometry = " ".join(xdotool("getwindowgeometry", windows[0], env=env).stdout.split()[-1:]) if windows else ""
        wanted = {"title": TITLE, "text": name, "buttons": "1 (OK)"}
        for key, want in wanted.items():
            if seen.get(key) != want:
                problems.append("%s: the box's %s is %r, expected %r" % (fault, key, seen.get(key), want))
        if len(windows) != 1 or x_title != TITLE:
            problems.append("%s: X shows %d windows titled %r (%r)" % (fault, len(windows), TITLE, x_title))

        if windows:
            xdotool("windowfocus", "--sync", windows[0], env=env)
            xdotool("key", "--clearmodifiers", "Return", env=env)
        try:
            program.wait(timeout=20)
        except subprocess.TimeoutExpired:
            problems.append("%s: the program did not end within 20 s of closing the box" % fault)
            return problems, ""
        if program.returncode != 255:
            problems.append("%s: exit status %d, expected 255" % (fault, program.returncode))
        if box_windows(env):
            problems.append("%s: the box is still shown after Return" % fault)
        stderr = program.stderr.read()
        if stderr:
            problems.append("%s: standard error holds %r" % (fault, stderr))
        line = ("X window %r %s; title %r, text %r, buttons %s, icons %s; closed with Return; exit status %d"
                % (x_title, geometry, seen.get("title"), seen.get("text"), seen.get("buttons"), seen.get("icons"),
                   program.returncode))
        return problems, line
    finally:
        for proc in (program, probe):
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()


@contextlib.contextmanager
def display_session(prefix):
    """The Wine environment of prefix on an X display (an Xvfb of its own when
    one can be started), the prefix made first; afterwards the prefix's session
    and the Xvfb are ended. Yields None, having said why, where there is no
    xdotool or no display: the caller then skips."""
    if shutil.which("xdotool") is None:
        print("SKIP: xdotool is not installed (Debian: xdotool)")
        yield None
        return
    xvfb, display = start_xvfb()
    if display is None:
        display = os.environ.get("DISPLAY", "")
    if not display:
        print("SKIP: no X display (Debian: xvfb)")
        yield None
        return
    env = dict(os.environ, WINEPREFIX=prefix, DISPLAY=display, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d")
    try:
        os.makedirs(prefix, exist_ok=True)
        ready = os.path.join(prefix, ".lzhdat-ready")
        if not os.path.exists(ready):
            subprocess.run(WINE_START + ["wineboot", "-i"], env=env, capture_output=True, timeout=180)
            subprocess.run([WINESERVER, "-w"], env=env, timeout=180)
            open(ready, "w").close()
        print("display %s%s, Wine prefix %s" % (display, " (Xvfb)" if xvfb else "", prefix))
        yield env
    finally:
        subprocess.run([WINESERVER, "-k"], env=env, capture_output=True, timeout=60)
        if xvfb is not None:
            xvfb.terminate()
            try:
                xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                xvfb.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fault-box", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--timeout", type=float, default=20.0, help="seconds to wait for a box")
    opts = parser.parse_args()
    opts.fault_box = os.path.abspath(opts.fault_box)
    opts.probe = os.path.abspath(opts.probe)

    failures = 0
    with display_session(os.path.abspath(opts.prefix)) as env:
        if env is None:
            return 77
        for fault, name in FAULTS:
            problems, line = see_one_fault(opts, env, fault, name)
            print("%s %s: %s" % ("FAIL" if problems else "PASS", name, line))
            for p in problems:
                print("  " + p)
            failures += bool(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
