"""What the harnesses that run the program case by case share: a case's
failure and its reason to skip, need, files read and written whole, the
program started as a shell starts it, and the loop over the cases.
"""
import argparse
import os
import resource
import shutil
import signal
import subprocess
import tempfile


def archive_arguments(doc, seeds):
    """The options of a harness that runs the program over archives: the
    program, a command to start it with (Wine), a time bound for each run,
    and how many seeded random archives to make."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--exec-prefix", default="")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--seeds", type=int, default=seeds)
    return parser


class Problem(Exception):
    """A case failed; the text says how."""


class Skip(Exception):
    """A case cannot run on this machine; the text says why."""


def need(ok, text):
    if not ok:
        raise Problem(text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mode=None):
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def wine_path(path):
    """A Linux path as a program under Wine sees it: Z: is the root."""
    return "Z:" + path.replace("/", "\\")


def listing(folder):
    return sorted(os.listdir(folder))


def shell_start():
    """preexec: what a shell leaves; no core files from SIGQUIT and its kind."""
    for sig in (signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(sig, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def _preexec(then):
    def preexec():
        shell_start()
        if then is not None:
            then()
    return preexec


def _defaults(kw):
    kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    return kw


def start(argv, then=None, **kw):
    """argv started as a shell starts it (then, if given, runs in the child
    after that), with no input and its output captured unless kw says."""
    return subprocess.Popen(argv, preexec_fn=_preexec(then), **_defaults(kw))


def run(argv, timeout=60, then=None, **kw):
    """start's run to its end: a CompletedProcess; one still running after
    timeout seconds is killed and raises TimeoutExpired."""
    return subprocess.run(argv, preexec_fn=_preexec(then), timeout=timeout, **_defaults(kw))


def run_cases(cases, suffix=""):
    """Each (name, case) called with a folder of its own, removed afterwards;
    one line each: ok, SKIP or FAIL with the problem. 1 when any failed."""
    failed = count = 0
    for name, case in cases:
        count += 1
        work = os.path.realpath(tempfile.mkdtemp(prefix="lzhdat-replace-"))
        try:
            case(work)
            print("ok   %s%s" % (name, suffix))
        except Skip as skip:
            print("SKIP %s%s: %s" % (name, suffix, skip))
        except (Problem, subprocess.TimeoutExpired) as problem:
            failed += 1
            print("FAIL %s%s\n       %s" % (name, suffix, str(problem).replace("\n", "\n       ")))
        finally:
            # A case may leave folders it made unreadable.
            for folder, dirs, _ in os.walk(work):
                for d in dirs:
                    os.chmod(os.path.join(folder, d), 0o755)
            shutil.rmtree(work, ignore_errors=True)
    print("%d cases, %d failed" % (count, failed))
    return 1 if failed else 0
