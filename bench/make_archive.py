#!/usr/bin/env python3
"""Write an LHA archive (level-1 headers, or level-2) for benchmarking.

Members hold random bytes under the method "-lh5-"; nothing ever unpacks them,
so they need not be valid compressed data. Data comes from one random block
that is reused, so even a 1.9 GiB archive is written at disk speed.
"""
import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import level1  # noqa: E402

BLOCK = 8 << 20  # one random block, reused for every member


def member_name(index, length):
    """An upper-case name of exactly `length` bytes, distinct while the digits fit."""
    if length >= 5:
        digits = str(index).rjust(length - 4, "0")[-(length - 4):]
        return ("F" + digits)[-(length - 4):].encode("ascii") + b".BIN"
    letters = []
    for _ in range(length):
        letters.append(65 + index % 26)
        index //= 26
    return bytes(letters)


def level2_head(name, size):
    """A level-2 header as current archivers write it: the header CRC in a
    type-0x00 extended header, then the name in one of type 0x01."""
    crc_ext, name_ext = b"\0\0\0", bytes([0x01]) + name
    rest = (b"-lh5-" + struct.pack("<iiI", size, size, 0x5F000000) + bytes([0x20, 2])
            + struct.pack("<H", 0) + b"U" + struct.pack("<H", len(crc_ext) + 2) + crc_ext
            + struct.pack("<H", len(name_ext) + 2) + name_ext + struct.pack("<H", 0))
    head = bytearray(struct.pack("<H", 2 + len(rest)) + rest)
    head[27:29] = struct.pack("<H", level1.crc16(bytes(head)))
    return bytes(head)


def write_archive(path, members, size, name_length, ext_crc=False, seed_block=None, level=1):
    block = seed_block if seed_block is not None else os.urandom(min(max(size, 1), BLOCK))
    offset = 0
    total = 0
    with open(path, "wb", buffering=1 << 20) as out:
        for i in range(members):
            name = member_name(i, name_length)
            if level == 2:
                head = level2_head(name, size)
            elif ext_crc:
                # One type-0x00 extended header with the header CRC, as jlha writes it.
                ext = bytearray(level1.ext_header(0x00, b"\0\0", 0))
                base = level1.header(name, len(ext) + size, ext_size=len(ext), orig_size=size)
                ext[1:3] = struct.pack("<H", level1.crc16(base + bytes(ext)))
                head = base + bytes(ext)
            else:
                head = level1.header(name, size)
            out.write(head)
            total += len(head)
            left = size
            while left > 0:
                if offset >= len(block):
                    offset = 0
                n = min(left, len(block) - offset)
                out.write(block[offset:offset + n])
                offset += n
                left -= n
            total += size
        out.write(b"\0")
        total += 1
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--members", type=int, required=True)
    parser.add_argument("--size", type=int, required=True, help="bytes of data per member")
    parser.add_argument("--name-length", type=int, default=12)
    parser.add_argument("--ext-crc", action="store_true",
                        help="give every member a type-0x00 extended header holding the header CRC")
    parser.add_argument("--level", type=int, choices=(1, 2), default=1, help="header level (default 1)")
    args = parser.parse_args()
    if not 0 <= args.name_length <= 230:
        parser.error("name length must be 0 to 230")
    total = write_archive(args.output, args.members, args.size, args.name_length, args.ext_crc, level=args.level)
    if total > 0x7FFFFFFF:
        os.remove(args.output)
        parser.error(f"archive would be {total} bytes; 32-bit offsets stop below 2 GiB")
    print(f"{args.output}: {args.members} members of {args.size} bytes, {total} bytes")


if __name__ == "__main__":
    main()
