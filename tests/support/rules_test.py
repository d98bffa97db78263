#!/usr/bin/env python3
"""The rules of rules.py against results made by hand: the right ones pass,
and each kind of damage a converter could do is named.

    rules_test.py
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import level1 as L  # noqa: E402
import rules  # noqa: E402

D = b"hello, world\n" * 3
BIN = bytes(range(200))
# Level 1 only: converted where the members stand.
FLAT = L.archive(L.member_with_crc(b"ONE.TXT", D), L.member(b"TWO.BIN", BIN))
# A level-2 member after a level-1 one: from there on, a rewrite.
MIXED = L.archive(L.member(b"FIRST.TXT", D), L.level2_member(b"TWO.TXT", D))


def flat_converted():
    out, offset = bytearray(FLAT), 0
    for _ in range(2):
        member = L.converted_level1(FLAT, offset)
        out[offset:offset + len(member)] = member
        offset += len(member)
    return bytes(out)


def mixed_converted():
    first = L.converted_level1(MIXED, 0)
    second, _ = L.level1_form(MIXED, len(first))
    return first + second + b"\0"


def changed(data, at, value=None):
    """data with the byte at at (from the end when negative) changed."""
    out = bytearray(data)
    out[at] = (out[at] ^ 0x55) if value is None else value
    return bytes(out)


def member_data_at(data, index):
    """Where the data of member index begins, along member_spans."""
    return L.member_spans(data)[index][2]


FLAT_OK = flat_converted()
MIXED_OK = mixed_converted()
REWRITE_AT = len(L.member(b"FIRST.TXT", D))
TWO_NAME = MIXED_OK.index(b"two.txt")

# (what, source, in place after, in place ok, the copy's source after, the
# copy or None, the start of a problem wanted; None: no problem at all).
CASES = [
    ("level 1 converted where it stands", FLAT, FLAT_OK, True, FLAT, FLAT_OK, None),
    ("nothing changed: the headers may stay", FLAT, FLAT, True, FLAT, FLAT, None),
    ("a failed run that changed a header only", FLAT, changed(FLAT, 1), False, FLAT, None, None),
    ("a data byte changed in place", FLAT, changed(FLAT_OK, member_data_at(FLAT, 1) + 7), True, FLAT, None,
     "in place: byte"),
    ("a data byte changed by a run that failed", FLAT, changed(FLAT, member_data_at(FLAT, 0)), False, FLAT, None,
     "in place: byte"),
    ("the end marker changed", FLAT, changed(FLAT_OK, -1, 1), True, FLAT, None, "in place: byte"),
    ("a byte beside a CRC field changed", FLAT, changed(FLAT_OK, len(L.header(b"ONE.TXT", 0)) + 3), True, FLAT,
     None, "in place: byte"),
    ("a byte added in place", FLAT, FLAT_OK + b"\0", True, FLAT, None, "in place: length"),
    ("the copy's source changed", FLAT, FLAT_OK, True, FLAT_OK, FLAT_OK, "copy: the source changed"),
    ("the copy differs in a data byte", FLAT, FLAT_OK, True, FLAT, changed(FLAT_OK, -2),
     "the copy differs from the in-place result"),
    ("the copy without its end marker", FLAT, FLAT_OK, True, FLAT, FLAT_OK[:-1],
     "the copy differs from the in-place result"),
    ("the copy with a byte after its end marker", FLAT, FLAT_OK, True, FLAT, FLAT_OK + b"x",
     "the copy differs from the in-place result"),
    ("a rewrite as the copy converts", MIXED, MIXED_OK, True, MIXED, MIXED_OK, None),
    ("a rewrite that failed and changed nothing", MIXED, MIXED, False, MIXED, None, None),
    ("the level-2 member left as it was", MIXED, MIXED, True, MIXED, None, "in place: rewrite: member 0: not a level-1 header"),
    ("a rewrite with a data byte changed", MIXED, changed(MIXED_OK, -2), True, MIXED, None,
     "in place: rewrite: member data differ"),
    ("a rewrite with its name not lower-cased", MIXED,
     changed(changed(MIXED_OK, TWO_NAME, ord("T")), REWRITE_AT + 1, (MIXED_OK[REWRITE_AT + 1] - 0x20) & 0xFF), True,
     MIXED, None, "in place: rewrite: member 0: name"),
    ("a rewrite with a wrong checksum", MIXED, changed(MIXED_OK, REWRITE_AT + 1), True, MIXED, None,
     "in place: rewrite: member 0: wrong checksum"),
    ("a rewrite without its end marker", MIXED, MIXED_OK[:-1], True, MIXED, None,
     "in place: rewrite: no end marker"),
    ("a data byte before the rewrite changed", MIXED, changed(MIXED_OK, member_data_at(MIXED, 0)), True, MIXED,
     None, "in place: byte"),
    ("the copy differs from the rewrite", MIXED, MIXED_OK, True, MIXED, MIXED_OK + b"\0",
     "the copy differs from the rewritten archive"),
]


class Rules(unittest.TestCase):
    def test_cases(self):
        for what, source, in_place, ok, copy_source, copy, wanted in CASES:
            with self.subTest(what):
                problems = rules.broken(source, in_place, ok, copy_source, copy)
                if wanted is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any(p.startswith(wanted) for p in problems), problems)

    def test_a_stale_crc_made_right_is_allowed(self):
        # The type-0x00 field holds a CRC the converter recomputes.
        stale = changed(FLAT, len(L.header(b"ONE.TXT", 0)) + 1)
        self.assertEqual(rules.broken(stale, FLAT_OK, True, stale, FLAT_OK), [])

    def test_the_walk_stops_where_in_place_cannot_go(self):
        # A negative size ends the walk: the member's data after it is not writable.
        source = L.archive(L.member(b"A.TXT", D), L.member(b"NEG.TXT", D, comp_size=-1))
        self.assertEqual(rules.in_place_walk(source)[1], len(L.member(b"A.TXT", D)))
        self.assertIsNone(rules.rewrite_point(source))
        self.assertEqual(rules.rewrite_point(MIXED), REWRITE_AT)
        # The level byte, not the layout, says what a header is.
        self.assertEqual(rules.rewrite_point(L.archive(L.member(b"LEVEL.TXT", D, level=0))), 0)


if __name__ == "__main__":
    unittest.main()
