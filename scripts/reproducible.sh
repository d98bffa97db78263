#!/usr/bin/env bash
# Builds the Windows download twice from the current commit, in two clones in
# different folders, and requires byte-identical lzhdat.exe and zip. Prints
# their SHA-256 sums. Needs the MinGW-w64 cross compiler (Debian:
# g++-mingw-w64-x86-64) and git.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/lzhdat-reproducible-XXXXXX")
trap 'rm -rf "$work"' EXIT

sums=()
for folder in "$work/one" "$work/second/a-longer-folder-name"; do
  git clone -q --no-checkout "$root" "$folder"
  git -C "$folder" checkout -q "$commit"
  (cd "$folder" && cmake --preset mingw -DLZHDAT_BUILD_TESTS=OFF >/dev/null &&
     cmake --build --preset mingw --target package >/dev/null)
  zip=$(ls "$folder"/build/mingw/lzhdat-*-win64.zip)
  sums+=("$(cd "$folder/build/mingw" && sha256sum src/lzhdat.exe "$(basename "$zip")")")
done
echo "${sums[0]}"
if [ "${sums[0]}" != "${sums[1]}" ]; then
  echo "FAIL: the two builds differ; the second gave:" >&2
  echo "${sums[1]}" >&2
  exit 1
fi
zip_name=$(basename "$(ls "$work"/one/build/mingw/lzhdat-*-win64.zip)")
python3 - "$work/one/build/mingw/$zip_name" <<'CHECK'
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
names = sorted(archive.namelist())
problems = []
if names != ["LICENSE.txt", "README.txt", "lzhdat.exe"]:
    problems.append("holds %s, expected LICENSE.txt, README.txt and lzhdat.exe" % names)
for text in ("LICENSE.txt", "README.txt"):
    data = archive.read(text) if text in names else b""
    if not data or data.count(b"\n") != data.count(b"\r\n"):
        problems.append("%s does not end every line with CR LF" % text)
exe = archive.read("lzhdat.exe") if "lzhdat.exe" in names else b""
if not exe.startswith(b"MZ"):
    problems.append("lzhdat.exe is no Windows program")
# A stripped exe has no section of debug information or symbols.
elif b".debug_" in exe or b".stab" in exe:
    problems.append("lzhdat.exe carries debug sections: it is not stripped")
for p in problems:
    print("FAIL: %s %s" % (sys.argv[1].rsplit("/", 1)[-1], p), file=sys.stderr)
sys.exit(1 if problems else 0)
CHECK
echo "the same from both folders; $zip_name holds LICENSE.txt and README.txt (CR LF) and a stripped lzhdat.exe"
