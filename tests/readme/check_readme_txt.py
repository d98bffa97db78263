#!/usr/bin/env python3
"""README.txt, the manual in the Windows zip, kept true to the program.

    check_readme_txt.py --readme packaging/README.txt --sources src [--packaged build/mingw/package/README.txt]

Every message the program can print stands in it: each text literal of the
sources that the user can see (it holds a letter, and a space or a line end,
or ends a sentence) must be found in the manual, line breaks and runs of
blanks counting as one space. Every line fits in 78 columns, there are no
Markdown tables or links, and the packaged copy ends every line with CR LF.
"""
import argparse
import os
import re
import sys

LITERAL = re.compile(r'u"((?:[^"\\]|\\.)*)"')
# Literals written side by side are one text to the compiler.
ADJACENT = re.compile(r'u"((?:[^"\\]|\\.)*)"(\s*u"(?:[^"\\]|\\.)*")+')
WIDTH = 78


def unescape(body):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t", "0": "\0"}.get(m.group(1), m.group(1)), body)


def literals(text):
    """Each text literal of a source, side-by-side pieces joined."""
    joined = ADJACENT.sub(lambda m: 'u"%s"' % "".join(LITERAL.findall(m.group(0))), text)
    return [unescape(body) for body in LITERAL.findall(joined)]


def shown_to_users(text):
    if not re.search(r"[A-Za-z]", text):
        return False
    stripped = text.strip()
    return " " in stripped or "\n" in text or stripped.endswith(("!", "."))


def flat(text):
    return re.sub(r"\s+", " ", text).strip()


def messages(sources):
    found = {}
    for folder, _, names in os.walk(sources):
        for name in sorted(names):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            # Comments and character literals hold no messages, and their
            # quotes would mislead the literal search.
            text = re.sub(r"^\s*//[^\n]*", "", text, flags=re.M)
            text = re.sub(r"\s//[^\"\n]*$", "", text, flags=re.M)
            text = re.sub(r"u?'(?:\\.|[^'\\\n])'", "''", text)
            for literal in literals(text):
                if shown_to_users(literal):
                    found.setdefault(flat(literal), os.path.relpath(path, sources))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--readme", required=True)
    parser.add_argument("--sources", required=True)
    parser.add_argument("--packaged")
    opts = parser.parse_args()
    with open(opts.readme, "rb") as f:
        raw = f.read()
    problems = []
    text = raw.decode("utf-8")
    for number, line in enumerate(text.replace("\r\n", "\n").split("\n"), 1):
        if len(line) > WIDTH:
            problems.append("line %d is %d columns wide: %r" % (number, len(line), line))
        if line.lstrip().startswith("|") or re.search(r"\]\(|^#+ |```", line):
            problems.append("line %d is Markdown: %r" % (number, line))
        if any(ord(c) > 126 for c in line):
            problems.append("line %d holds a character beyond ASCII, which Notepad may not show: %r" % (number, line))
    manual = flat(text)
    found = messages(opts.sources)
    for message, source in sorted(found.items()):
        if message and message not in manual:
            problems.append("not in the manual (from %s): %r" % (source, message))
    if opts.packaged:
        with open(opts.packaged, "rb") as f:
            packaged = f.read()
        if packaged.replace(b"\r\n", b"\n") != raw.replace(b"\r\n", b"\n"):
            problems.append("the packaged README.txt is not %s" % opts.readme)
        if re.search(rb"(?<!\r)\n", packaged) or not packaged.endswith(b"\r\n"):
            problems.append("the packaged README.txt has a line that does not end with CR LF")
    for p in problems:
        print("FAIL " + p)
    print("%d messages checked, %d problems" % (len(found), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
