"""Build LHA archives byte by byte, for tests: level-1 members, members of
levels 0, 2 and 3, and what a level-1 DAT makes of these.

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


# ---- Levels 0, 2 and 3, field by field ---------------------------------------

def ext_chain(parts, width=2):
    """Extended headers [(type, data)] one after the other, each ending with
    the size of the next (width bytes): (size of the first, bytes)."""
    sizes = [1 + len(d) + width for _, d in parts] + [0]
    form = "<H" if width == 2 else "<I"
    body = b"".join(bytes([t]) + bytes(d) + struct.pack(form, sizes[i + 1]) for i, (t, d) in enumerate(parts))
    return sizes[0], body


def unix_area(kind=b"U", unix_time=0x5F000000, mode=0o100644, uid=1000, gid=100):
    """The area a Unix archiver writes after a level-0 CRC; OS-9/68K ('K')
    writes the time twice."""
    times = struct.pack("<I", unix_time) * (2 if kind == b"K" else 1)
    return kind + b"\0" + times + struct.pack("<HHH", mode, uid, gid)


def os9_area():
    """An OS-9 area as lha for OS-9 writes it: 22 bytes, 0xCC at byte 9."""
    return b"9\x13\0\0\xc3\x16\0\x0f\0\xcc\x18\x07\x09\x03\x01\x16\0\x13\0\0\0\0"


def level0_area_member(name, data, area=b"", method=b"-lh0-", attr=0x20, time=0x6000, date=0x5A21,
                       comp_size=None, orig_size=None, header_size=None):
    """A level-0 member with any area after its data CRC."""
    comp = len(data) if comp_size is None else comp_size
    orig = len(data) if orig_size is None else orig_size
    body = (bytes(method) + struct.pack("<IIHH", comp & 0xFFFFFFFF, orig, time, date) + bytes([attr, 0, len(name)])
            + bytes(name) + struct.pack("<H", crc16(data)) + bytes(area))
    size = len(body) if header_size is None else header_size
    return bytes([size & 0xFF, sum(body[:size]) & 0xFF]) + body + bytes(data)


def _set_header_crc(head, parts, chain_start, width):
    """head with the CRC field of its first type-0x00 part made right."""
    at = chain_start
    for t, d in parts:
        if t == 0x00:
            head[at + 1:at + 3] = b"\0\0"
            head[at + 1:at + 3] = struct.pack("<H", crc16(bytes(head)))
            return
        at += 1 + len(d) + width


def level2_parts_member(data=b"", exts=((0x01, b"NAME.TXT"),), method=b"-lh0-", unix_time=0x5F000000, attr=0x20,
                        os_id=b"U", header_crc="first", padding=b"", comp_size=None, orig_size=None,
                        total_size=None, first_size=None):
    """A level-2 member from its parts. header_crc "first" or "last" adds a
    type-0x00 header CRC there, made right over the header as written; None
    leaves it out. OS id 'K' writes the total size two bytes short, as
    OS-9/68K does. total_size and first_size, when given, are written as they
    are (damage)."""
    parts = list(exts)
    if header_crc == "first":
        parts.insert(0, (0x00, b"\0\0"))
    elif header_crc == "last":
        parts.append((0x00, b"\0\0"))
    first, chain = ext_chain(parts)
    length = 26 + len(chain) + len(padding)
    if total_size is None:
        total_size = length - 2 if os_id == b"K" else length
    comp = len(data) if comp_size is None else comp_size
    orig = len(data) if orig_size is None else orig_size
    head = bytearray(struct.pack("<H", total_size & 0xFFFF) + bytes(method)
                     + struct.pack("<IIIBBH", comp & 0xFFFFFFFF, orig & 0xFFFFFFFF, unix_time, attr, 2, crc16(data))
                     + bytes(os_id) + struct.pack("<H", first if first_size is None else first_size)
                     + chain + bytes(padding))
    if header_crc:
        _set_header_crc(head, parts, 26, 2)
    return bytes(head) + bytes(data)


def level3_member(data=b"", exts=((0x01, b"NAME.TXT"),), method=b"-lh0-", unix_time=0x5F000000, attr=0x20,
                  os_id=b"U", header_crc="first", padding=b"", comp_size=None, orig_size=None, total_size=None,
                  first_size=None):
    """A level-3 member: 4-byte sizes, the total header size at offset 24."""
    parts = list(exts)
    if header_crc == "first":
        parts.insert(0, (0x00, b"\0\0"))
    elif header_crc == "last":
        parts.append((0x00, b"\0\0"))
    first, chain = ext_chain(parts, width=4)
    length = 32 + len(chain) + len(padding)
    comp = len(data) if comp_size is None else comp_size
    orig = len(data) if orig_size is None else orig_size
    head = bytearray(struct.pack("<H", 4) + bytes(method)
                     + struct.pack("<IIIBBH", comp & 0xFFFFFFFF, orig & 0xFFFFFFFF, unix_time, attr, 3, crc16(data))
                     + bytes(os_id)
                     + struct.pack("<II", (length if total_size is None else total_size) & 0xFFFFFFFF,
                                   (first if first_size is None else first_size) & 0xFFFFFFFF)
                     + chain + bytes(padding))
    if header_crc:
        _set_header_crc(head, parts, 32, 4)
    return bytes(head) + bytes(data)


# ---- What a level-1 DAT makes of a member of another level --------------------
# Worked out from the bytes alone, by the rules the converter follows, so that a
# test can say what every byte of a result must be.

INT32_MAX = (1 << 31) - 1


class NotConvertible(Exception):
    """A member that no level-1 DAT can hold, or one the archive holds only in part."""


def lower_name(name):
    """A-Z and the Latin-1 capitals (0xC0 to 0xDE but 0xD7) made small."""
    return bytes(c + 0x20 if 0x41 <= c <= 0x5A or (0xC0 <= c <= 0xDE and c != 0xD7) else c for c in name)


def dos_time(unix_time):
    """(time, date) of a Unix time in local time; before 1980, 1980-01-01 00:00:00."""
    import time as _time
    t = _time.localtime(unix_time)
    if t.tm_year < 1980:
        return 0, (1 << 5) | 1
    return ((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2),
            ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday)


def _level1_bytes(method, orig, dos, name, data_crc, os_id, parts, data):
    """A level-1 member: base header (name lower-cased), chain, data; a
    type-0x00 header's CRC made right, unless the chain has more than 4096."""
    if len(name) > 230:
        raise NotConvertible(f"a name of {len(name)} bytes")
    first, chain = ext_chain(parts)
    comp = len(chain) + len(data)
    if comp > INT32_MAX:
        raise NotConvertible("past 2^31 - 1")
    name = lower_name(name)
    body = (bytes(method) + struct.pack("<iIHH", comp, orig, dos[0], dos[1]) + bytes([0x20, 1, len(name)]) + name
            + struct.pack("<HBH", data_crc, os_id, first))
    head = bytes([len(body), sum(body) & 0xFF]) + body
    fields, at = [], len(head)
    for t, d in parts:
        if t == 0x00 and len(d) >= 2:
            fields.append(at + 1)
        at += 3 + len(d)
    member = bytearray(head + chain)
    if 0 < len(fields) <= 4096:
        set_header_crc(member, fields)
    return bytes(member) + bytes(data)


def _chain_parts(block, at, size, width):
    """[(type, data)] of a chain of level 2 or 3 inside block."""
    parts = []
    while size:
        if size < 1 + width or at + size > len(block):
            raise NotConvertible("an extended header past its header")
        if size - (width - 2) >= 65536:  # its size field 2 bytes wide in level 1
            raise NotConvertible(f"an extended header of {size} bytes")
        parts.append((block[at], block[at + 1:at + size - width]))
        at += size
        size = int.from_bytes(block[at - width:at], "little")
    return parts


def level1_form(archive, offset):
    """(the member at offset, of level 0, 2 or 3, as a level-1 member; the
    offset after it). Raises NotConvertible for what must be refused."""
    level = archive[offset + 20]
    if level == 0:
        n = archive[offset + 21]
        length = archive[offset] + 2
        if length < 24 + n or offset + length > len(archive):
            raise NotConvertible("a level-0 header too short")
        head = archive[offset:offset + length]
        name, area = head[22:22 + n], head[24 + n:]
        comp, orig = struct.unpack_from("<II", head, 7)
        pmarc = head[2:5] == b"-pm"
        unix_like = not pmarc and len(area) >= 12 and area[0:1] in (b"U", b"K") and area[1] == 0
        os_id = area[0] if unix_like else ord("9") if not pmarc and area[0:1] == b"9" else 0
        parts = [] if head[19] == 0x20 else [(0x40, bytes([head[19], 0]))]
        # A folder in the name: the last part stays, the folder goes into a
        # 0x02 header (0xFF after each part), a header CRC after it.
        cut = max(name.rfind(b"\\"), name.rfind(b"/")) + 1
        if cut:
            folder = bytes(0xFF if c in b"\\/" else c for c in name[:cut])
            name, parts = name[cut:], [(0x02, folder), (0x00, b"\0\0")] + parts
        if unix_like:
            ids = area[-6:]
            parts += [(0x50, ids[0:2]), (0x51, ids[4:6] + ids[2:4]), (0x54, area[2:6])]
        dos = struct.unpack_from("<HH", head, 15)
        data_crc = struct.unpack_from("<H", head, 22 + n)[0]
        method = head[2:7]
    elif level in (2, 3):
        if level == 2:
            length = struct.unpack_from("<H", archive, offset)[0]
            length += 2 if archive[offset + 23:offset + 24] == b"K" else 0
            fixed, first, width = 26, struct.unpack_from("<H", archive, offset + 24)[0], 2
        else:
            if struct.unpack_from("<H", archive, offset)[0] != 4:
                raise NotConvertible("size fields not 4 bytes wide")
            length = struct.unpack_from("<I", archive, offset + 24)[0]
            fixed, first, width = 32, struct.unpack_from("<I", archive, offset + 28)[0], 4
        if length < fixed or offset + length > len(archive):
            raise NotConvertible("a header too short or past the end")
        if level == 3 and length > 1 << 20:
            raise NotConvertible("a level-3 header past 1 MiB")
        head = archive[offset:offset + length]
        comp, orig, unix_time = struct.unpack_from("<III", head, 7)
        name, parts, has_time = b"", [], False
        for t, d in _chain_parts(head, fixed, first, width):
            if t == 0x01:
                name = d
            elif t == 0x42 and len(d) == 16 and struct.unpack("<QQ", d) == (comp, orig):
                pass
            else:
                has_time |= t == 0x54
                parts.append((t, d))
        if not has_time:
            parts.append((0x54, head[15:19]))
        dos = dos_time(unix_time)
        data_crc, os_id, method = struct.unpack_from("<H", head, 21)[0], head[23], head[2:7]
    else:
        raise ValueError(f"level {level} is no level to convert from")
    start = offset + length
    if start + comp > len(archive):
        raise NotConvertible("data past the end of the archive")
    return _level1_bytes(method, orig, dos, name, data_crc, os_id, parts, archive[start:start + comp]), start + comp


# ---- Walks over any level ------------------------------------------------------

def member_spans(archive):
    """[(level, header start, data start, data end)] of each member along the
    archive, as each level's layout gives them, up to the end marker or the
    first member that cannot be walked; a level-1 member's data is what follows
    a well-formed chain (all of iCompSize otherwise)."""
    spans, offset = [], 0
    while offset + 21 <= len(archive):
        b = archive
        if b[offset] == 0 and not (b[offset + 2] == ord("-") and b[offset + 6] == ord("-") and b[offset + 20] == 2):
            break
        level = b[offset + 20]
        if b[offset + 2] != ord("-") or b[offset + 6] != ord("-") or level > 3:
            break
        if level in (0, 1):
            if offset + 22 > len(b) or b[offset] + 2 < (24 if level == 0 else 27) + b[offset + 21]:
                break
            start = offset + b[offset] + 2
            comp = struct.unpack_from("<i", b, offset + 7)[0]
            if comp < 0 or start > len(b):
                break
            data = start
            if level == 1:
                data += level1_chain(b, start, struct.unpack_from("<H", b, start - 2)[0], comp)[1] or 0
        else:
            if level == 2:
                length = struct.unpack_from("<H", b, offset)[0] + (2 if b[offset + 23:offset + 24] == b"K" else 0)
            elif offset + 32 <= len(b):
                length = struct.unpack_from("<I", b, offset + 24)[0]
            else:
                break
            if length < (26 if level == 2 else 32):
                break
            start = data = offset + length
            comp = struct.unpack_from("<I", b, offset + 7)[0]
        if start + comp > len(b):
            break
        spans.append((level, offset, data, start + comp))
        offset = start + comp
    return spans


def level1_chain(data, start, first, limit):
    """(the offsets of the CRC fields of the type-0x00 headers met, the length
    or None) of the level-1 chain from start whose first size is first: the
    length of one that is well formed within limit bytes (and data), None
    where it breaks off; the fields are those met before that."""
    fields, length, size = [], 0, first
    limit = min(limit, len(data) - start)
    while size:
        if size < 3 or length + size > limit:
            return fields, None
        if data[start + length] == 0x00 and size >= 5:
            fields.append(start + length + 1)
        length += size
        size = struct.unpack_from("<H", data, start + length - 2)[0]
    return fields, length


def header_crc(block, fields):
    """The header CRC of block (a base header and its chain) with each CRC
    field (an offset into block) counted as 0."""
    block = bytearray(block)
    for f in fields:
        block[f:f + 2] = b"\0\0"
    return crc16(bytes(block))


def set_header_crc(block, fields):
    """block (a bytearray) with every CRC field holding its header CRC."""
    value = struct.pack("<H", header_crc(block, fields))
    for f in fields:
        block[f:f + 2] = value


def converted_level1(data, offset):
    """The level-1 member at offset as a conversion leaves it, as far as data
    holds it: the name lower-cased, the checksum summed again, and the CRC of
    each type-0x00 header made right when the chain is well formed within the
    member and holds at most 4096 of them."""
    size, n = data[offset], data[offset + 21]
    comp = struct.unpack_from("<i", data, offset + 7)[0]
    head = bytearray(data[offset:offset + size + 2])
    head[22:22 + n] = lower_name(head[22:22 + n])
    head[1] = sum(head[2:]) & 0xFF
    start = offset + size + 2
    member = head + bytearray(data[start:start + max(comp, 0)])
    if comp > 0 and head[20] == 1:
        fields, length = level1_chain(data, start, struct.unpack_from("<H", head, len(head) - 2)[0], comp)
        if length is not None and 0 < len(fields) <= 4096:
            block = bytearray(member[:len(head) + length])
            set_header_crc(block, [f - offset for f in fields])
            member[:len(block)] = block
    return bytes(member)


def level1_problems(data):
    """What keeps data from walking as a level-1 archive: every header level 1,
    its checksum right, the CRC of each type-0x00 header in a well-formed chain
    right, every name lower-cased, then the end marker. [] when it walks."""
    problems, offset, count = [], 0, 0
    while True:
        if offset >= len(data):
            return problems + [f"no end marker after {count} members"]
        size = data[offset]
        if size == 0:
            return problems
        if offset + 27 > len(data) or data[offset + 20] != 1:
            return problems + [f"member {count}: not a level-1 header"]
        n = data[offset + 21]
        end = offset + size + 2
        if size + 2 < 27 + n or end > len(data):
            return problems + [f"member {count}: header size {size} with a name of {n} bytes"]
        if sum(data[offset + 2:end]) & 0xFF != data[offset + 1]:
            problems.append(f"member {count}: wrong checksum")
        name = data[offset + 22:offset + 22 + n]
        if lower_name(name) != name:
            problems.append(f"member {count}: name {name!r} not lower-cased")
        comp = struct.unpack_from("<i", data, offset + 7)[0]
        if comp < 0 or end + comp > len(data):
            return problems + [f"member {count}: size {comp} past the end"]
        fields, chain = level1_chain(data, end, struct.unpack_from("<H", data, end - 2)[0], comp)
        if chain and 0 < len(fields) <= 4096:
            value = struct.pack("<H", header_crc(data[offset:end + chain], [f - offset for f in fields]))
            if any(data[f:f + 2] != value for f in fields):
                problems.append(f"member {count}: wrong header CRC")
        offset, count = end + comp, count + 1


def stored_names(archive):
    """The stored name of each member along member_spans: the name field of
    level 1, of level 0 the part after its last "\\" or "/", the last 0x01
    extended header of levels 2 and 3."""
    names = []
    for level, offset, _, _ in member_spans(archive):
        if level in (0, 1):
            name = archive[offset + 22:offset + 22 + archive[offset + 21]]
            names.append(name[max(name.rfind(b"\\"), name.rfind(b"/")) + 1:] if level == 0 else name)
            continue
        if level == 2:
            length = struct.unpack_from("<H", archive, offset)[0] + (2 if archive[offset + 23] == ord("K") else 0)
            fixed, first, width = 26, struct.unpack_from("<H", archive, offset + 24)[0], 2
        else:
            length = struct.unpack_from("<I", archive, offset + 24)[0]
            fixed, first, width = 32, struct.unpack_from("<I", archive, offset + 28)[0], 4
        try:
            parts = _chain_parts(archive[offset:offset + length], fixed, first, width)
        except NotConvertible:
            parts = []
        names.append(([d for t, d in parts if t == 0x01] or [b""])[-1])
    return names
