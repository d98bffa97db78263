#!/usr/bin/env python3
"""Convert one archive with the Windows build (under Wine) and with the Linux
build, by the copy pass and by the in-place pass, and require the same bytes.

    same_as_linux.py --windows lzhdat.exe --exec-prefix "wine-run.sh PREFIX" \
                     --linux lzhdat --archive samples/SAMPLE.LZH

Each program is copied into a folder of its own beside the archive and is given
relative names, which it takes against its own folder; so both print the same
text, the Windows one with "\r\n" line ends.
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile


def run(command, cwd):
    done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def convert(program, prefix, archive, root, side):
    folder = os.path.join(root, side)
    os.mkdir(folder)
    shutil.copy2(program, folder)
    shutil.copyfile(archive, os.path.join(folder, "SAMPLE.LZH"))
    shutil.copyfile(archive, os.path.join(folder, "INPLACE.LZH"))
    command = prefix + [os.path.join(folder, os.path.basename(program))]
    # Started from elsewhere: the names are found beside the program.
    copy_run = run(command + ["SAMPLE.LZH", "SAMPLE.DAT"], cwd=root)
    in_place_run = run(command + ["INPLACE.LZH"], cwd=root)
    files = {}
    for name in ("SAMPLE.LZH", "SAMPLE.DAT", "INPLACE.LZH"):
        path = os.path.join(folder, name)
        files[name] = open(path, "rb").read() if os.path.exists(path) else None
    return {"copy": copy_run, "in place": in_place_run}, files


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows", required=True)
    parser.add_argument("--exec-prefix", default="")
    parser.add_argument("--linux", required=True)
    parser.add_argument("--archive", required=True)
    args = parser.parse_args()

    source = open(args.archive, "rb").read()
    failures = []
    with tempfile.TemporaryDirectory(prefix="lzhdat-same-") as root:
        linux_runs, linux_files = convert(args.linux, [], args.archive, root, "linux")
        windows_runs, windows_files = convert(args.windows, shlex.split(args.exec_prefix), args.archive, root,
                                              "windows")

        # Started elsewhere, each says first where relative paths are taken from.
        relative = ("Relative paths are taken from the program's folder, \"%s\", not from the folder the run was "
                    "started in.\n")
        wanted_err = {"Linux": (relative % os.path.join(root, "linux")).encode(),
                      "Windows": (relative % ("Z:" + os.path.join(root, "windows").replace("/", "\\"))).replace(
                          "\n", "\r\n").encode()}
        for label in ("copy", "in place"):
            l_status, l_out, l_err = linux_runs[label]
            w_status, w_out, w_err = windows_runs[label]
            if l_status != 0 or l_err != wanted_err["Linux"]:
                failures.append(f"{label}, Linux: status {l_status}, stderr {l_err!r}")
            if w_status != 0 or w_err != wanted_err["Windows"]:
                failures.append(f"{label}, Windows: status {w_status}, stderr {w_err!r}")
            if b"\r" in l_out or w_out != l_out.replace(b"\n", b"\r\n"):
                failures.append(f"{label}: standard output differs\n  Linux:   {l_out!r}\n  Windows: {w_out!r}")

        # The source of the copy stays as it was; the converted files exist,
        # differ from the source (the sample's names are upper case) and match.
        for side, files in (("Linux", linux_files), ("Windows", windows_files)):
            if files["SAMPLE.LZH"] != source:
                failures.append(f"{side}: the copy pass changed its source")
            for name in ("SAMPLE.DAT", "INPLACE.LZH"):
                if files[name] is None or files[name] == source:
                    failures.append(f"{side}: {name} was not converted")
        for name in ("SAMPLE.DAT", "INPLACE.LZH"):
            if windows_files[name] != linux_files[name]:
                failures.append(f"{name}: the Windows build wrote other bytes than the Linux build")
            else:
                print(f"{name}: {len(linux_files[name] or b'')} bytes, the same from both builds")

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
