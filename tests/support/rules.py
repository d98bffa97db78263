"""The rules that hold between an archive and what the two passes make of it,
whatever the archive holds. The property and hostile harnesses judge every
run by them; fuzz/fuzz_entry.cpp holds the same rules in C++ (keep the two
together).

  in place  up to the first header of level 0, 2 or 3 that the walk below
            reaches (all of the file when it reaches none, or when the run
            fails), every byte that differs lies inside a level-1 base header
            the walk reaches, or inside the 2-byte CRC field of a type-0x00
            extended header of one; a run that succeeds has the file's length
            there and, from that header on, a rewrite: it walks as a level-1
            archive (headers of level 1, checksums and header CRCs right, names
            lower-cased, an end marker), and the data bytes of its members are
            those of the source's members from there on, in order;
  copy      its source is unchanged; when both passes succeed the copy equals
            the in-place result: all of it after a rewrite, else up to and
            including its end marker (one the source lacks is its extra byte).

The walk is worked out here from the bytes alone, as far as a level-1 header
can be converted in place: it stops at the end marker, at a header cut short,
at a method id not of the form "-xxx-", at a level other than 1, at an
iHeaderSize too small for the name, at a negative iCompSize and at an offset
past 2^31 - 1.
"""
import struct

import level1 as L

INT32_MAX = (1 << 31) - 1


def in_place_walk(data):
    """([(start, end)] of the bytes a conversion may change, in file order;
    the offset where the walk stopped)."""
    ranges, offset = [], 0
    while offset < len(data):
        size = data[offset]
        if size == 0 or offset + 22 > len(data):
            break
        method, level, n = data[offset + 2:offset + 7], data[offset + 20], data[offset + 21]
        if method[0] != ord("-") or method[4] != ord("-") or level != 1:
            break
        if size + 2 < 27 + n or offset + size + 2 > len(data):
            break
        comp = struct.unpack_from("<i", data, offset + 7)[0]
        end = offset + size + 2
        if comp < 0 or end + comp > INT32_MAX:
            break
        ranges.append((offset, end))
        # The CRC fields along the chain as far as it holds, broken or not.
        fields, _ = L.level1_chain(data, end, struct.unpack_from("<H", data, end - 2)[0], comp)
        ranges += [(f, f + 2) for f in fields]
        offset = end + comp
    return ranges, offset


def rewrite_point(data):
    """Where the in-place walk stops at a header of level 0, 2 or 3 (a level-2
    one may start with a 0 byte), or None."""
    offset = in_place_walk(data)[1]
    if offset + 21 > len(data):
        return None
    method, level = data[offset + 2:offset + 7], data[offset + 20]
    if method[0] != ord("-") or method[4] != ord("-") or level not in (0, 2, 3):
        return None
    return offset if data[offset] != 0 or level == 2 else None


def stray_changes(before, after):
    """Changed bytes outside every range the walk of before allows (at most a
    few), or a changed length."""
    if len(before) != len(after):
        return [f"length {len(before)} became {len(after)}"]
    allowed = bytearray(len(before))
    for start, end in in_place_walk(before)[0]:
        allowed[start:end] = b"\1" * (end - start)
    stray = [i for i, (a, b) in enumerate(zip(before, after)) if a != b and not allowed[i]]
    return [f"byte {i} changed: {before[i]:#04x} -> {after[i]:#04x}" for i in stray[:3]]


def rewrite_problems(source, converted, point):
    """What breaks the rules of a rewrite from point on."""
    source, converted = source[point:], converted[point:]
    problems = [f"rewrite: {p}" for p in L.level1_problems(converted)]
    before = [source[a:b] for _, _, a, b in L.member_spans(source)]
    after = [converted[a:b] for _, _, a, b in L.member_spans(converted)]
    if before != after:
        problems.append(f"rewrite: member data differ ({len(before)} members in the source, {len(after)} after)")
    return problems


def broken(source, in_place, in_place_ok, copy_source, copy):
    """What breaks the rules, a line each; [] when they hold.

    source: the archive both passes started from; in_place: the file the
    in-place pass ran on, after it; in_place_ok: that pass ended with status
    0; copy_source: the copy's source after the copy; copy: what the copy
    wrote when both passes ended with status 0, else None."""
    problems = []
    point = rewrite_point(source)
    if point is not None and in_place_ok:
        problems += [f"in place: {p}" for p in stray_changes(source[:point], in_place[:point])]
        problems += [f"in place: {p}" for p in rewrite_problems(source, in_place, point)]
    else:
        problems += [f"in place: {p}" for p in stray_changes(source, in_place)]
    if copy_source != source:
        problems.append("copy: the source changed")
    if copy is not None:
        if point is not None:
            if copy != in_place:
                problems.append("the copy differs from the rewritten archive")
        elif not (copy.endswith(b"\0") and (in_place.startswith(copy) or copy == in_place + b"\0")):
            problems.append("the copy differs from the in-place result up to its end marker")
    return problems


def recompression_broken(plain, recompressed):
    """What breaks the rules between a plain copy and a copy with --lh5 of the
    same source: as many members; a member that keeps its method keeps its
    bytes; one that changes becomes -lh5- and keeps every other base-header
    field (name, time, attributes, original size, CRC). Whether its data
    decodes to the same bytes a decoder must judge (the fuzz target's codec,
    lhasa in the property harness)."""
    before, after = L.member_spans(plain), L.member_spans(recompressed)
    if len(before) != len(after):
        return [f"--lh5: {len(after)} members, the plain copy {len(before)}"]
    problems = []
    for number, ((_, b, bd, be), (_, a, ad, ae)) in enumerate(zip(before, after)):
        if plain[b + 2:b + 7] == recompressed[a + 2:a + 7]:
            if plain[bd:be] != recompressed[ad:ae]:
                problems.append(f"--lh5: member {number} keeps its method but not its bytes")
            continue
        if recompressed[a + 2:a + 7] != b"-lh5-":
            problems.append(f"--lh5: member {number} became {recompressed[a + 2:a + 7]!r}")
        head = plain[b] + 2
        if recompressed[a] != plain[b] or plain[b + 11:b + head - 3] != recompressed[a + 11:a + head - 3]:
            problems.append(f"--lh5: member {number} changed a field besides the method and the sizes")
    return problems
