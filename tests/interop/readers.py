"""The independent LHA readers that judge converted archives, and a run of the program.

Every reader runs with a fixed UTF-8 locale. bsdtar reads names as ISO-8859-1,
so every byte of a name maps to one character and no name is refused for its
encoding; bsdtar escapes control characters in what it lists.
"""
import os
import re
import shlex
import subprocess
import tempfile

ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TZ="UTC")
BSDTAR = ["bsdtar", "--options", "hdrcharset=ISO-8859-1"]
TOOL_TIMEOUT = 120


def tool(args):
    return subprocess.run(args, capture_output=True, env=ENV, timeout=TOOL_TIMEOUT, stdin=subprocess.DEVNULL)


def run_program(program, arguments, exec_prefix="", timeout=60, cwd=None):
    """The converter as a user runs it; raises subprocess.TimeoutExpired on a hang."""
    command = shlex.split(exec_prefix) + [program] + [str(a) for a in arguments]
    return subprocess.run(command, capture_output=True, timeout=timeout, cwd=cwd, stdin=subprocess.DEVNULL)


def run_both_passes(program, in_place, source, copy, exec_prefix="", timeout=60, cwd=None):
    """The in-place pass on in_place, then a copy of source to copy:
    ({"in place": run, "copy": run}, problems), a problem for each run that hung."""
    runs, problems = {}, []
    for label, arguments in (("in place", [in_place]), ("copy", [source, copy])):
        try:
            runs[label] = run_program(program, arguments, exec_prefix, timeout, cwd=cwd)
        except subprocess.TimeoutExpired:
            problems.append(f"{label}: no end within {timeout} s")
    return runs, problems


def files_under(folders, keep):
    """Every file under each folder whose name keep() accepts, sorted within a
    folder; an absent folder is skipped with a visible line."""
    found = []
    for folder in folders:
        if not os.path.isdir(folder):
            print(f"SKIP: folder absent ({folder})")
            continue
        for root, _, files in os.walk(folder):
            found += [os.path.join(root, f) for f in sorted(files) if keep(f)]
    return found


def bsdtar_accepts(path):
    """bsdtar -tv verifies every level-1 header checksum."""
    return tool(BSDTAR + ["-tvf", str(path)]).returncode == 0


def bsdtar_names(path):
    result = tool(BSDTAR + ["-tf", str(path)])
    return result.stdout.decode("utf-8").splitlines() if result.returncode == 0 else None


def bsdtar_data(path):
    """Every member's data, concatenated in archive order; None when bsdtar fails."""
    result = tool(BSDTAR + ["-xOf", str(path)])
    return result.stdout if result.returncode == 0 else None


def lhasa_count(path):
    """Files that lhasa lists. lhasa drops a member with a stale type-0x00 header
    CRC silently, so the count is the judge, not the exit status."""
    result = tool(["lhasa", "l", str(path)])
    match = re.search(rb"Total\s+(\d+) files?", result.stdout)
    return int(match.group(1)) if match else 0


def lhasa_tests_ok(path):
    return tool(["lhasa", "t", str(path)]).returncode == 0


def lhasa_data(path):
    """(lower-cased path, bytes) of every file lhasa extracts, sorted; None on failure.
    lhasa lower-cases DOS names itself, so only lower-cased paths compare; the
    path's bytes are taken as ISO-8859-1, as the converter takes them."""
    with tempfile.TemporaryDirectory() as out:
        if tool(["lhasa", "xfq2w=" + out, str(path)]).returncode != 0:
            return None
        found = []
        for root, _, files in os.walk(out):
            for name in files:
                full = os.path.join(root, name)
                with open(full, "rb") as f:
                    relative = os.fsencode(os.path.relpath(full, out)).decode("latin-1")
                    found.append((lower_latin1(relative), f.read()))
        return sorted(found)


def jlha_names(path):
    """Names as jlha lists them (it verifies a type-0x00 header CRC); None when it
    lists no table."""
    result = tool(["jlha", "l", str(path)])
    lines = result.stdout.decode("latin-1").splitlines()
    rules = [i for i, line in enumerate(lines) if line.startswith("----------")]
    if result.returncode != 0 or len(rules) < 2:
        return None
    column = lines[rules[0]].rfind(" ") + 1
    return [line[column:] for line in lines[rules[0] + 1:rules[1]]]


def sevenzip_tests_ok(path):
    """7-Zip, what most Windows users open an archive with: 7zz t checks every
    header and the data's CRC."""
    return tool(["7zz", "t", "-bd", "-y", str(path)]).returncode == 0


def unar_tests_ok(path):
    """unar's lister: lsar -t tests every member."""
    return tool(["lsar", "-t", str(path)]).returncode == 0


def sevenzip_paths(path):
    """Paths as 7-Zip lists them, a folder with a "/" after it, as bsdtar shows one."""
    result = tool(["7zz", "l", "-slt", "-ba", str(path)])
    if result.returncode != 0:
        return None
    paths = []
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        if line.startswith("Path = "):
            paths.append(line[7:])
        elif line == "Folder = +" and paths:
            paths[-1] += "/"
    return paths


def unar_paths(path):
    result = tool(["lsar", str(path)])
    lines = result.stdout.decode("utf-8", "replace").splitlines()
    return lines[1:] if result.returncode == 0 and lines else None


def lhasa_paths(path):
    files = lhasa_data(path)
    return None if files is None else [name for name, _ in files]


# Each reader's paths of the members (folder and name), in the form it lists
# them; None where it lists none.
PATH_LISTERS = {"bsdtar": bsdtar_names, "jlha": jlha_names, "lhasa": lhasa_paths, "7zz": sevenzip_paths,
                "lsar": unar_paths}


def lower_latin1(text):
    """The converter's lower-casing on text whose characters are bytes (ISO-8859-1)."""
    return "".join(chr(ord(c) + 0x20) if "A" <= c <= "Z" or "\xc0" <= c <= "\xde" and c != "\xd7" else c
                   for c in text)


def lower_stored_part(listed):
    """A listed path as it must read after conversion: the stored name is the part
    after the last "/" (a directory from an extended header stays as it was)."""
    cut = listed.rfind("/") + 1
    return listed[:cut] + lower_latin1(listed[cut:])
