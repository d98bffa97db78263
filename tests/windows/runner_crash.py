#!/usr/bin/env python3
"""A program that crashes under Wine, run through the runner as every Windows
test is: the run must end within seconds, as a failure that shows the crash,
with no Wine debugger started and no process of the run left behind.

    runner_crash.py --runner cmake/wine-run.sh --prefix build/mingw/wineprefix \
                    --probe build/mingw/tests/lzhdat_crash_probe.exe
"""
import argparse
import os
import subprocess
import sys
import time
import uuid

# A crash ends the run in well under a second; a debugger or a held output
# pipe keeps it going for minutes.
LIMIT = 20.0
PROBE_LINE = b"crash probe: reading through a null pointer"
WINE_REPORT = b"Unhandled page fault"
# What winedbg prints when it has been started.
DEBUGGER_MARKS = (b"Register dump:", b"Backtrace:")


def wine_processes(prefix):
    """(pid, command line, environment) of each Wine process of the prefix."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % name)
            with open("/proc/%s/environ" % name, "rb") as f:
                environment = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % name, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:  # gone, or a zombie
            continue
        if os.path.basename(exe).startswith("wine") and os.fsencode("WINEPREFIX=" + prefix) in environment:
            found.append((int(name), command, environment))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--probe", required=True)
    args = parser.parse_args()
    prefix = os.path.abspath(args.prefix)

    # The session first, so that the processes it starts are not the probe's.
    ready = subprocess.run([args.runner, prefix], stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    if ready.returncode != 0:
        sys.stderr.buffer.write(ready.stderr)
        print("FAIL: the Wine prefix could not be made ready (status %d)" % ready.returncode)
        return 1

    # Whatever the probe starts inherits this; nothing else has it.
    mark = os.fsencode("LZHDAT_CRASH_PROBE_RUN=%s" % uuid.uuid4().hex)
    env = dict(os.environ)
    name, value = mark.split(b"=", 1)
    env[os.fsdecode(name)] = os.fsdecode(value)

    problems = []
    start = time.monotonic()
    proc = subprocess.Popen([args.runner, prefix, args.probe], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, start_new_session=True)
    try:
        # Both pipes must reach their end: no process may hold them.
        out, err = proc.communicate(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, 9)
        out, err = proc.communicate()
        problems.append("the run and its output did not end within %g s" % LIMIT)
    seconds = time.monotonic() - start

    sys.stdout.buffer.write(b"--- the run's standard output:\n" + out + b"--- its standard error:\n" + err + b"---\n")
    if proc.returncode == 0:
        problems.append("the crash ended as a success (status 0)")
    if PROBE_LINE not in out:
        problems.append("the probe's line before the crash is missing from standard output")
    if WINE_REPORT not in err:
        problems.append("Wine's report of the crash (%r) is missing from standard error" % WINE_REPORT.decode())
    for text in DEBUGGER_MARKS:
        if text in out or text in err:
            problems.append("a debugger ran: its output %r is there" % text.decode())

    # The runner has waited for the probe; give a lingering child a moment to show.
    deadline = time.monotonic() + 2.0
    while True:
        left = [(pid, command) for pid, command, environment in wine_processes(prefix) if mark in environment]
        debuggers = [(pid, command) for pid, command, _ in wine_processes(prefix) if "winedbg" in command.lower()]
        if (not left and not debuggers) or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    for pid, command in left:
        problems.append("left running by the run: %d %s" % (pid, command))
    for pid, command in debuggers:
        problems.append("a Wine debugger runs in the prefix: %d %s" % (pid, command))

    if problems:
        for problem in problems:
            print("FAIL: " + problem)
        return 1
    print("PASS: the crash ended the run in %.1f s with status %d, its report shown, nothing left running"
          % (seconds, proc.returncode))
    return 0


if __name__ == "__main__":
    sys.exit(main())
