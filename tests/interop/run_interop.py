#!/usr/bin/env python3
"""Converts real LHA archives both ways and lets independent readers judge the results.

    run_interop.py --program PATH [--exec-prefix CMD] FOLDER...

Every *.lzh / *.lha under each FOLDER is converted to a copy and, on a scratch
duplicate, in place. A folder that does not exist is skipped visibly; when
every folder is absent the run exits 77 (CTest's skip status).

What a result must give, against the original:
  bsdtar -tv  accepts it wherever it accepted the original (header checksums);
  lhasa l     lists as many files, lhasa t passes wherever it passed;
  jlha l      lists as many files wherever it listed the original;
  7zz t       passes wherever it passed (7-Zip);
  lsar -t     passes wherever it passed (unar);
  names       the stored names, lower-cased (bsdtar where it reads the original,
              else jlha; lhasa lower-cases DOS names itself and cannot judge);
  data        what bsdtar and lhasa extract is byte-identical.
The copy must equal the in-place result up to and including its end marker,
and its source must stay byte-identical. An archive the converter refuses
(headers of another level, a level-0 header too short for the level-1
fields) must be byte-identical afterwards in place.
"""
import argparse
import concurrent.futures
import os
import shutil
import sys
import tempfile
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import readers as R  # noqa: E402

READ_ERROR = b"Error reading from stream"
WRITE_ERROR = b"Error writing to stream"


def level_error(level):
    return b"Unsupported header level %d: the archive needs level-1 headers" % level


@dataclass(frozen=True)
class Outcome:
    exit: int = 0
    stderr: bytes = b""
    untouched: bool = False  # refused before anything was written


# Archives damaged on purpose, by file name; every other archive converts.
EXPECTED = {
    # Cut inside its only member's data: the header is rewritten, the data
    # runs short. The copy holds at most that header, with no end marker.
    "regression__truncated.lzh": Outcome(255, READ_ERROR),
    # Level 0 with nothing after the CRC: 3 bytes short of the level-1 fields.
    "explzh_723_h0_lh5.lzh": Outcome(255, WRITE_ERROR, untouched=True),
    # Levels 0 and 1 mixed: the members before the first short level-0 header
    # are converted.
    "lh2_222_eas.lzh": Outcome(255, WRITE_ERROR),
    "explzh_723_h2_subdir.lzh": Outcome(255, level_error(2), untouched=True),
    "lha_unix114i_h2_lh5.lzh": Outcome(255, level_error(2), untouched=True),
    "lha_os2_208_h3_lh5.lzh": Outcome(255, level_error(3), untouched=True),
}


def judge(original, result, converted=True):
    """{reader: True / False / None (no verdict: the original fails that reader too)}."""
    verdict = {}
    bsdtar_before = R.bsdtar_accepts(original)
    verdict["bsdtar"] = R.bsdtar_accepts(result) if bsdtar_before else None

    verdict["lhasa l"] = R.lhasa_count(original) == R.lhasa_count(result)
    lhasa_t_before = R.lhasa_tests_ok(original)
    verdict["lhasa t"] = R.lhasa_tests_ok(result) if lhasa_t_before else None

    jlha_before = R.jlha_names(original)
    jlha_after = R.jlha_names(result)
    for reader, accepts in (("7zz t", R.sevenzip_tests_ok), ("lsar -t", R.unar_tests_ok)):
        verdict[reader] = accepts(result) if accepts(original) else None
    verdict["jlha l"] = None if jlha_before is None else (jlha_after is not None
                                                          and len(jlha_after) == len(jlha_before))

    if bsdtar_before:
        before, after = R.bsdtar_names(original), R.bsdtar_names(result)
    else:
        before, after = jlha_before, jlha_after
    # A run that stopped early lower-cased only some names, or none.
    wanted = None if before is None else [R.lower_stored_part(n) for n in before] if converted else None
    verdict["names"] = None if wanted is None else after == wanted

    checks = []
    data = R.bsdtar_data(original)
    if data is not None:
        checks.append(R.bsdtar_data(result) == data)
    if lhasa_t_before:
        checks.append(R.lhasa_data(result) == R.lhasa_data(original))
    verdict["data"] = all(checks) if checks else None
    return verdict


def convert(program, exec_prefix, original_path, work):
    """Both passes on one archive; {check: (passed, detail)} and the reader verdicts."""
    name = os.path.basename(original_path)
    expected = EXPECTED.get(name, Outcome())
    with open(original_path, "rb") as f:
        original = f.read()
    source = os.path.join(work, "source.lzh")
    copy = os.path.join(work, "copy.dat")
    in_place = os.path.join(work, "inplace.lzh")
    shutil.copyfile(original_path, source)
    shutil.copyfile(original_path, in_place)

    runs = {"copy": R.run_program(program, [source, copy], exec_prefix),
            "in place": R.run_program(program, [in_place], exec_prefix)}
    problems = []
    for label, run in runs.items():
        done = run.stdout.endswith(b"Done!\n")
        if (run.returncode, run.stderr) != (expected.exit, expected.stderr) or done != (expected.exit == 0):
            problems.append(f"{label}: exit {run.returncode}, stderr {run.stderr!r}, Done! {done}; "
                            f"wanted exit {expected.exit}, stderr {expected.stderr!r}")

    with open(source, "rb") as f:
        if f.read() != original:
            problems.append("the source of the copy changed")
    copied = open(copy, "rb").read() if os.path.exists(copy) else b""
    converted = open(in_place, "rb").read()
    if expected.exit == 0 and not (copied.endswith(b"\0") and converted.startswith(copied)):
        problems.append("the copy differs from the in-place result up to its end marker")
    if expected.exit != 0 and not converted.startswith(copied):
        problems.append("the partial copy is not a prefix of the in-place result")
    if expected.untouched and converted != original:
        problems.append("in place: a refused archive changed")

    results = {"in place": in_place}
    if expected.exit == 0:
        results["copy"] = copy
    verdicts = {label: judge(original_path, path, expected.exit == 0) for label, path in results.items()}
    return runs, problems, verdicts


COLUMNS = ["bsdtar", "lhasa l", "lhasa t", "jlha l", "7zz t", "lsar -t", "names", "data"]


def cell(verdicts, column):
    values = {label: v[column] for label, v in verdicts.items()}
    failed = [label for label, value in values.items() if value is False]
    if failed:
        return "FAIL(" + ",".join(failed) + ")"
    return "-" if all(value is None for value in values.values()) else "ok"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--exec-prefix", default="")
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    archives = R.files_under(args.folders, lambda f: f.lower().endswith((".lzh", ".lha")))
    if not archives:
        print("SKIP: no archives to judge")
        return 77

    def one(path):
        with tempfile.TemporaryDirectory() as work:
            return path, convert(program, args.exec_prefix, path, work)

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        outcomes = list(pool.map(one, sorted(archives)))

    width = max(len(os.path.basename(p)) for p, _ in outcomes)
    print(f"{'archive':<{width}}  {'exit c/i':<9}" + "".join(f"{c:<14}" for c in COLUMNS))
    failures = 0
    for path, (runs, problems, verdicts) in outcomes:
        exits = f"{runs['copy'].returncode}/{runs['in place'].returncode}"
        cells = [cell(verdicts, c) for c in COLUMNS]
        print(f"{os.path.basename(path):<{width}}  {exits:<9}" + "".join(f"{c:<14}" for c in cells))
        for problem in problems:
            print(f"    {problem}")
        if problems or any(c.startswith("FAIL") for c in cells):
            failures += 1
    print(f"{len(outcomes)} archives, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
