#!/usr/bin/env python3
"""Converts LHA archives both ways and lets independent readers judge the results.

    run_interop.py --program PATH [--exec-prefix CMD] [--constructed] [FOLDER...]

Every archive (*.lzh, *.lha, *.lzs, *.pma) under each FOLDER, and with
--constructed the archives of constructed.py (jlha a0/a1/a2 and builder-made
ones of levels 0, 2 and 3), is converted to a copy and, on a duplicate, in
place. A folder that does not exist is skipped visibly; with nothing to judge
the run exits 77 (CTest's skip status).

What a result must give, against the original:
  level 1     every header level 1, its checksum and the CRC of each type-0x00
              header right, then the end marker (worked out from the bytes);
  names       each stored name is the original's, lower-cased, in order (the
              name field of levels 0 and 1, the last 0x01 header of 2 and 3);
  paths       bsdtar, jlha, lhasa, 7-Zip and lsar each list the original's
              paths, folder as it was, the name after it lower-cased (lhasa
              lower-cases whole DOS paths itself: compared lower-cased);
  data        each member's data bytes as they were, in order; what lhasa x
              extracts the same bytes under the same (lower-cased) names; what
              bsdtar -xO extracts the same bytes, where bsdtar judges;
  bsdtar -tv  accepts it wherever it accepted the original; no judge of a
              level-1 -lzs-/-lz4-/-lz5- member (it reads those only in level 0);
  lhasa l     lists as many files, lhasa t passes wherever it passed;
  jlha l      lists every member wherever it listed the original;
  7zz t       passes wherever it passed (7-Zip);
  lsar -t     passes wherever it passed (unar).
The source of the copy must stay byte-identical. Where the original holds a
header of another level than 1, in place rewrites it: both results are the
same bytes. Otherwise the copy equals the in-place result up to and including
its end marker (one the original lacks is the copy's only extra byte).
"""
import argparse
import concurrent.futures
import os
import shutil
import sys
import tempfile
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import level1 as L  # noqa: E402
import readers as R  # noqa: E402

READ_ERROR = b"Error reading from stream\n"
# What an in-place run adds once it has converted a header.
LEFT_CONVERTED = (b"The headers before that point were converted and stay so; the rest of the archive is as it was. "
                  b"Once the cause is put right, run lzhdat on it again to convert the rest.\n")
SUFFIXES = (".lzh", ".lha", ".lzs", ".pma")
# bsdtar reads the LArc methods only in level-0 headers.
LARC_METHODS = (b"-lzs-", b"-lz4-", b"-lz5-")


@dataclass(frozen=True)
class Outcome:
    exit: int = 0
    stderr: bytes = b""
    in_place_stderr: bytes = None  # where it differs from the copy's


# Archives damaged on purpose, by file name; every other archive converts.
EXPECTED = {
    # Cut inside its only member's data: the header is rewritten in place, the
    # data runs short; the copy leaves no target.
    "regression__truncated.lzh": Outcome(255, READ_ERROR, READ_ERROR + LEFT_CONVERTED),
}


def methods(data):
    return {data[offset + 2:offset + 7] for _, offset, _, _ in L.member_spans(data)}


def judge(original, result):
    """{column: True / False / None (no verdict: the original fails that reader
    too) / a reason the reader is no judge here}."""
    with open(original, "rb") as f:
        before = f.read()
    with open(result, "rb") as f:
        after = f.read()
    verdict = {"level 1": not L.level1_problems(after)}
    verdict["names"] = L.stored_names(after) == [L.lower_name(n) for n in L.stored_names(before)]
    # A reader judges the paths where it reads the original's names as the
    # conversion does (not so: 7-Zip takes the first of two name headers,
    # jlha skips a level-2 header of 256 bytes), and bsdtar not where it
    # reads no level-1 LArc member.
    larc = sorted(m.decode("latin-1") for m in methods(after) & set(LARC_METHODS))
    stored = sorted(R.lower_latin1(n.decode("latin-1")) for n in L.stored_names(before))
    paths = []
    for reader, listed in R.PATH_LISTERS.items():
        if reader == "bsdtar" and larc:
            continue
        theirs = listed(original)
        if not theirs or sorted(R.lower_latin1(p[p.rfind("/") + 1:]) for p in theirs) != stored:
            continue
        want = [R.lower_latin1(p) if reader == "lhasa" else R.lower_stored_part(p) for p in theirs]
        paths.append(listed(result) == want)
    verdict["paths"] = all(paths) if paths else None

    bsdtar_judges = R.bsdtar_accepts(original) and not larc
    if larc and R.bsdtar_accepts(original):
        verdict["bsdtar"] = f"no judge: a level-1 {larc[0]} member"
    else:
        verdict["bsdtar"] = R.bsdtar_accepts(result) if bsdtar_judges else None

    verdict["lhasa l"] = R.lhasa_count(original) == R.lhasa_count(result)
    lhasa_t_before = R.lhasa_tests_ok(original)
    verdict["lhasa t"] = R.lhasa_tests_ok(result) if lhasa_t_before else None
    jlha_before = R.jlha_names(original)
    if not jlha_before:
        # An empty table is no listing of an archive that has members.
        verdict["jlha l"] = None
    else:
        # Every member, even where jlha skipped one of the original (a level-2
        # header of 256 bytes); a name holding a line feed takes two lines.
        jlha_after = R.jlha_names(result)
        verdict["jlha l"] = jlha_after is not None and len(jlha_after) >= max(len(jlha_before),
                                                                             len(L.member_spans(after)))
    for reader, accepts in (("7zz t", R.sevenzip_tests_ok), ("lsar -t", R.unar_tests_ok)):
        verdict[reader] = accepts(result) if accepts(original) else None

    checks = [[after[a:b] for _, _, a, b in L.member_spans(after)] ==
              [before[a:b] for _, _, a, b in L.member_spans(before)]]
    if lhasa_t_before:
        checks.append(R.lhasa_data(result) == R.lhasa_data(original))
    if bsdtar_judges:
        checks.append(R.bsdtar_data(result) == R.bsdtar_data(original))
    verdict["data"] = all(checks)
    return verdict


def convert(program, exec_prefix, name, original, work):
    """Both passes on one archive: (runs, problems, {label: verdicts})."""
    expected = EXPECTED.get(name, Outcome())
    source = os.path.join(work, "source.lzh")
    copy = os.path.join(work, "copy.dat")
    in_place = os.path.join(work, "inplace.lzh")
    for path in (source, in_place):
        with open(path, "wb") as f:
            f.write(original)

    runs = {"copy": R.run_program(program, [source, copy], exec_prefix),
            "in place": R.run_program(program, [in_place], exec_prefix)}
    problems = []
    for label, run in runs.items():
        done = run.stdout.endswith(b"Done!\n")
        stderr = expected.in_place_stderr if label == "in place" and expected.in_place_stderr else expected.stderr
        if (run.returncode, run.stderr) != (expected.exit, stderr) or done != (expected.exit == 0):
            problems.append(f"{label}: exit {run.returncode}, stderr {run.stderr!r}, Done! {done}; "
                            f"wanted exit {expected.exit}, stderr {stderr!r}")

    with open(source, "rb") as f:
        if f.read() != original:
            problems.append("the source of the copy changed")
    with open(in_place, "rb") as f:
        converted = f.read()
    if expected.exit != 0:
        if os.path.exists(copy):
            problems.append("a failed copy left a target")
        return runs, problems, {}

    copied = open(copy, "rb").read() if os.path.exists(copy) else b""
    spans = L.member_spans(original)
    if any(level != 1 for level, _, _, _ in spans):
        if copied != converted:
            problems.append("in place (a rewrite) and the copy differ")
    elif spans and spans[-1][3] == len(original):
        if copied != converted + b"\0":
            problems.append("the copy is not the in-place result and the end marker it lacks")
    elif not (copied.endswith(b"\0") and converted.startswith(copied)):
        problems.append("the copy differs from the in-place result up to its end marker")

    # 7-Zip tells an archive of a few bytes by its name's suffix: every file
    # it judges is named as the source is.
    judged = os.path.join(work, "copy-judged.lzh")
    shutil.copyfile(copy, judged)
    verdicts = {label: judge(source, path) for label, path in (("in place", in_place), ("copy", judged))}
    return runs, problems, verdicts


COLUMNS = ["level 1", "names", "paths", "data", "bsdtar", "lhasa l", "lhasa t", "jlha l", "7zz t", "lsar -t"]


def cell(verdicts, column):
    values = {label: v[column] for label, v in verdicts.items()}
    failed = [label for label, value in values.items() if value is False]
    if failed:
        return "FAIL(" + ",".join("i" if label == "in place" else "c" for label in failed) + ")"
    if any(isinstance(value, str) for value in values.values()):
        return "skip"
    return "-" if all(value is None for value in values.values()) else "ok"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--exec-prefix", default="")
    parser.add_argument("--constructed", action="store_true", help="judge the archives of constructed.py too")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("folders", nargs="*")
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    inputs = []
    for path in R.files_under(args.folders, lambda f: f.lower().endswith(SUFFIXES)):
        with open(path, "rb") as f:
            inputs.append((os.path.basename(path), f.read()))
    if args.constructed:
        import constructed  # noqa: E402
        inputs += sorted(constructed.archives().items())
    if not inputs:
        print("SKIP: no archives to judge")
        return 77

    def one(item):
        name, data = item
        with tempfile.TemporaryDirectory() as work:
            return name, convert(program, args.exec_prefix, name, data, work)

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        outcomes = list(pool.map(one, inputs))

    width = max(len(name) for name, _ in outcomes)
    print(f"{'archive':<{width}}  {'exit c/i':<9}" + "".join(f"{c:<10}" for c in COLUMNS)
          + "   FAIL(i,c): in place, copy")
    failures = 0
    for name, (runs, problems, verdicts) in outcomes:
        exits = f"{runs['copy'].returncode}/{runs['in place'].returncode}"
        cells = [cell(verdicts, c) for c in COLUMNS] if verdicts else ["-"] * len(COLUMNS)
        print(f"{name:<{width}}  {exits:<9}" + "".join(f"{c:<10}" for c in cells))
        for problem in problems:
            print(f"    {problem}")
        notes = {v for verdict in verdicts.values() for v in verdict.values() if isinstance(v, str)}
        for note in sorted(notes):
            print(f"    bsdtar {note}: it reads the LArc methods only in level-0 headers")
        if problems or any(c.startswith("FAIL") for c in cells):
            failures += 1
    print(f"{len(outcomes)} archives, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
