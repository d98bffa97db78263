"""Build LHA archives byte by byte, for tests: level-1 members, and level-0 and
level-2 ones to show what the converter must leave alone.

Every field can be set, so a test can make exactly the damage it is about.
"""
import struct

CRC_TABLE = []
for _i in range(256):
    _c = _i
    for _ in range(8):
        _c = (_c >> 1) ^ 0xA001 if _c & 1 else _c >> 1
    CRC_TABLE.append(_c)


def crc16(data, crc=0):
    """CRC-16 as LHA uses it: reflected polynomial 0xA001, initial value 0."""
    for b in data:
        crc = CRC_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc


def ext_header(ext_type, data, next_size):
    """One extended header: type byte, data, 16-bit size of the next one."""
    return bytes([ext_type]) + bytes(data) + struct.pack("<H", next_size)


def header(name, comp_size, method=b"-lh5-", orig_size=None, time=0x6000, date=0x5A21,
           attr=0x20, level=1, crc=0, os_id=ord("M"), ext_size=0, header_size=None,
           checksum=None, tail=b"", name_len=None):
    """The base header. Defaults give a well-formed header with a right checksum."""
    name = bytes(name)
    if orig_size is None:
        orig_size = comp_size
    n = len(name) if name_len is None else name_len
    body = (bytes(method) + struct.pack("<ii", comp_size, orig_size) + struct.pack("<HH", time, date)
            + bytes([attr, level, n & 0xFF]) + name + struct.pack("<HBH", crc, os_id, ext_size) + bytes(tail))
    size = len(body) if header_size is None else header_size
    if checksum is None:
        checksum = sum(body[:size]) & 0xFF
    return bytes([size & 0xFF, checksum & 0xFF]) + body


def member(name, data=b"", ext=b"", **fields):
    """A whole member: base header, extended headers, data; iCompSize covers both."""
    comp = fields.pop("comp_size", len(ext) + len(data))
    return header(name, comp, **fields) + bytes(ext) + bytes(data)


def member_with_crc(name, data=b"", method=b"-lh5-", **fields):
    """A member as jlha makes it: one type-0x00 extended header holding the header CRC."""
    ext_len = 5
    ext = bytearray(ext_header(0x00, b"\0\0", 0))
    base = header(name, ext_len + len(data), method=method, ext_size=ext_len, **fields)
    value = crc16(base + bytes(ext))
    ext[1:3] = struct.pack("<H", value)
    return base + bytes(ext) + bytes(data)


def archive(*members, end=b"\0"):
    return b"".join(members) + end


def level0_member(name, data, unix_gid=None):
    """A level-0 member: no OS id or extended-header size after the CRC; LHA on
    Unix appends an extension there (type 'U', mtime, mode, uid, gid)."""
    ext = b"" if unix_gid is None else b"U" + struct.pack("<IHHH", 0x5F000000, 0o100644, 1000, unix_gid)
    body = (b"-lh0-" + struct.pack("<ii", len(data), len(data)) + struct.pack("<HH", 0x6000, 0x5A21)
            + bytes([0x20, 0, len(name)]) + name + struct.pack("<H", crc16(data)) + ext)
    return bytes([len(body), sum(body) & 0xFF]) + body + data


def level2_member(name, data, os_id=b"U"):
    """A level-2 member: a 16-bit size of the whole header first (extended
    headers included), its header CRC in a type-0x00 extended header and the
    name in one of type 0x01."""
    crc_ext, name_ext = b"\0\0\0", bytes([0x01]) + name
    rest = (b"-lh0-" + struct.pack("<iiI", len(data), len(data), 0x5F000000) + bytes([0x20, 2])
            + struct.pack("<H", crc16(data)) + os_id + struct.pack("<H", len(crc_ext) + 2) + crc_ext
            + struct.pack("<H", len(name_ext) + 2) + name_ext + struct.pack("<H", 0))
    head = bytearray(struct.pack("<H", 2 + len(rest)) + rest)
    field = 2 + 24 + 1
    head[field:field + 2] = struct.pack("<H", crc16(bytes(head)))
    return bytes(head) + data
