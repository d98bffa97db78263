#!/usr/bin/env python3
"""reproducible_zip.py ZIP EPOCH: writes ZIP again, entries sorted by name,
each dated EPOCH (UTC), with plain MS-DOS attributes and no extra fields, so
the bytes depend on the files' content alone."""
import io
import sys
import time
import zipfile


def main():
    path, epoch = sys.argv[1], int(sys.argv[2])
    # A zip's dates start in 1980 and carry even seconds.
    date = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(path) as source:
        entries = sorted((info.filename, source.read(info)) for info in source.infolist() if not info.is_dir())
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as target:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=date)
            info.create_system = 0
            info.external_attr = 0x20  # archive bit, as Windows sets it
            info.compress_type = zipfile.ZIP_DEFLATED
            target.writestr(info, data, compresslevel=9)
    with open(path, "wb") as f:
        f.write(out.getvalue())
    return 0


if __name__ == "__main__":
    sys.exit(main())
