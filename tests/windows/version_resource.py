#!/usr/bin/env python3
"""lzhdat.exe's version resource and manifest, read back as Windows reads them.

    version_resource.py --probe lzhdat_version_probe.exe --program lzhdat.exe \
                        --version 1.0.0 --exec-prefix "wine-run.sh PREFIX"

The probe (GetFileVersionInfoW, VerQueryValueW, the manifest resource) runs
under Wine; every field must hold what Explorer's Properties are to show, the
versions the project's, and the manifest must run the program as its invoker,
name the Windows versions it supports and ask for long paths.
"""
import argparse
import shlex
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
# Vista, 7, 8, 8.1, and 10 and 11.
SUPPORTED_OS = {"{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}


def manifest_problems(text, version):
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError as error:
        return ["the manifest is no XML: %s" % error]
    problems = []
    identity = root.find(ASM_V1 + "assemblyIdentity")
    if identity is None or identity.get("version") != version + ".0" or identity.get("name") != "lzhdat":
        problems.append("assemblyIdentity %r" % (identity.attrib if identity is not None else None))
    level = root.find(".//%srequestedExecutionLevel" % ASM_V3)
    if level is None or level.get("level") != "asInvoker" or level.get("uiAccess") != "false":
        problems.append("requestedExecutionLevel %r" % (level.attrib if level is not None else None))
    ids = {os.get("Id") for os in root.iter(COMPATIBILITY + "supportedOS")}
    if ids != SUPPORTED_OS:
        problems.append("supportedOS %s" % sorted(ids))
    long_paths = root.find(".//%slongPathAware" % SETTINGS_2016)
    if long_paths is None or long_paths.text != "true":
        problems.append("no longPathAware true")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--probe", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--version", required=True, help="the project's version, MAJOR.MINOR.PATCH")
    parser.add_argument("--exec-prefix", default="")
    opts = parser.parse_args()

    done = subprocess.run(shlex.split(opts.exec_prefix) + [opts.probe, opts.program], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    out = done.stdout.decode("latin-1").replace("\r\n", "\n")
    print(out, end="")
    head, _, manifest = out.partition("manifest:\n")
    fields = dict(line.split(": ", 1) for line in head.splitlines() if ": " in line)
    expected = {
        "fixed file version": opts.version + ".0",
        "fixed product version": opts.version + ".0",
        "file type": "1",  # an application
        "translation": "0409 04b0",  # U.S. English, UTF-16
        "FileDescription": "LZH to DAT converter for KESTRAVELMODRIN",
        "FileVersion": opts.version,
        "InternalName": "lzhdat",
        "OriginalFilename": "lzhdat.exe",
        "ProductName": "lzhdat",
        "ProductVersion": opts.version,
    }
    problems = []
    if done.returncode != 0:
        problems.append("the probe ended with status %d: %r" % (done.returncode, done.stderr))
    for key, want in expected.items():
        if fields.get(key) != want:
            problems.append("%s is %r, expected %r" % (key, fields.get(key), want))
    if manifest:
        problems += manifest_problems(manifest, opts.version)
    for p in problems:
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
