/*
 * Builds small archives in memory and checks how a member header is found, told apart from an end
 * marker or foreign data, and read into level-1 form. The first tests go through ReadStart, which
 * turns the outcomes of ReadHeaderStart into values a table can hold. The member tests pass the
 * stream and the THeaderStart filled from it on to TMemberReader::Read, so the two calls must come
 * in that order. In between, TDosClock is checked under time zones set for a case or a test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "convert/dos_time.h"
#include "convert/level1_header.h"
#include "convert/level1_member.h"
#include "convert/member_reader.h"
#include "support/stream/stream.h"
#include "unit/archive_builder.h"
#include "unit/test_support.h"

namespace lzhdat {
namespace {

using test::B;
using test::Bytes;
using test::Concat;
using test::Ext;
using test::Fields;
using test::Level0Fields;
using test::Level0Member;
using test::Level2Member;
using test::Level3Member;
using test::Member;
using test::Named;
using test::UnixFields;

// ---- Where a header starts ----

enum class Start { kHeader, kEnd, kReadError, kNotAnArchive, kUnsupported };

// A false return becomes kEnd and a caught exception its own value. The level is written for
// kHeader alone, the message for kNotAnArchive and kUnsupported alone; otherwise the caller's
// variables keep what they held. Either pointer may be null.
Start ReadStart(const Bytes& bytes, bool afterMember, std::int32_t* level = nullptr, String* message = nullptr) {
  TBankStream stream(bytes);
  THeaderStart start;
  try {
    if (!ReadHeaderStart(stream, afterMember, start)) return Start::kEnd;
  } catch (const TStreamReadException&) {
    return Start::kReadError;
  } catch (const TNotAnArchiveException& error) {
    if (message != nullptr) *message = error.ToString();
    return Start::kNotAnArchive;
  } catch (const TUnsupportedLevelException& error) {
    if (message != nullptr) *message = error.ToString();
    return Start::kUnsupported;
  }
  if (level != nullptr) *level = start.Level();
  return Start::kHeader;
}

// Works on a copy, so calls can be nested to change two bytes. The index is not checked and must
// lie inside the array.
Bytes WithByte(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

TEST(HeaderStartTest, EndMarkersHeadersAndDamage) {
  const Bytes level1 = Member(Named("A.TXT"), {}, B("data"));
  UnixFields big;
  // An entry takes 2 size bytes, 1 type byte and its data: 2 + 1 + 2 = 5 and 2 + 1 + 222 = 225. A
  // total of 256 is stored low byte first as 00 01, so this header opens with the same 0 byte as
  // an end marker.
  big.exts = {{0x00, {0, 0}}, {0x01, Bytes(222, 'N')}};  // 26 + 5 + 225 = 256 bytes
  const Bytes level2of256 = Level2Member(big, B("data"));
  ASSERT_EQ(level2of256[0], 0);
  ASSERT_EQ(level2of256[1], 1);

  struct Case {
    const char* label;
    Bytes bytes;
    bool afterMember;
    Start want;
    std::int32_t level = -1;
  };
  // Offsets count from 0: the method id fills bytes 2 to 6 with a dash at both ends, and the level
  // is byte 20. A cut to 20 bytes thus loses just the level, and a cut to 6 the closing dash.
  // After a leading 0, these cases accept a header with a method id and level 2, and take the rest
  // as the end. With afterMember set, a bad id is damage and no longer a foreign file.
  const Case cases[] = {
      {"an empty stream is no archive", {}, false, Start::kNotAnArchive},
      {"the end of the stream after a member ends the archive", {}, true, Start::kEnd},
      {"the end marker", {0x00}, false, Start::kEnd},
      {"the end marker and bytes after it", Concat({{0x00}, level1}), false, Start::kEnd},
      {"a level-1 header", level1, false, Start::kHeader, 1},
      {"a level-0 header", WithByte(level1, 20, 0), false, Start::kHeader, 0},
      {"a level-3 header", WithByte(level1, 20, 3), false, Start::kHeader, 3},
      {"a level-2 header of 256 bytes starts with 0", level2of256, false, Start::kHeader, 2},
      {"a 0 then a method id and level 1 is the end marker", WithByte(WithByte(level1, 0, 0), 20, 1), false,
       Start::kEnd},
      {"a 0 then level 2 but no method id is the end marker", WithByte(level2of256, 2, 'x'), false, Start::kEnd},
      {"a 0 then too few bytes for a level byte is the end marker", Bytes(level2of256.begin(), level2of256.begin() + 20),
       false, Start::kEnd},
      {"cut before the level byte", Bytes(level1.begin(), level1.begin() + 20), false, Start::kReadError},
      {"cut before the method id's end", Bytes(level1.begin(), level1.begin() + 6), false, Start::kReadError},
      {"no first dash", WithByte(level1, 2, 'x'), false, Start::kNotAnArchive},
      {"no last dash", WithByte(level1, 6, 'x'), false, Start::kNotAnArchive},
      {"no first dash after a member", WithByte(level1, 2, 'x'), true, Start::kReadError},
      {"no last dash after a member", WithByte(level1, 6, 'x'), true, Start::kReadError},
      {"a few bytes without a method id may be a cut archive", {0x1E, 0x7D, 0x2D}, false, Start::kReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::int32_t level = -1;
    EXPECT_EQ(ReadStart(c.bytes, c.afterMember, &level), c.want);
    if (c.want == Start::kHeader) EXPECT_EQ(level, c.level);
  }
}

// The read error, and a line that says what the file is where that is plain.
TEST(HeaderStartTest, AFileThatIsNoArchiveIsToldAsSuch) {
  const String read = u"Error reading from stream\n";
  const String repack = u": pack its files again with an LHA archiver.";
  struct Case {
    const char* label;
    Bytes bytes;
    String message;
  };
  // A hex escape takes in the hex digits that follow it, so "face" stands in a literal of its own
  // after \xA9, and 0x7F is kept apart from the E of ELF. The three bytes of "hi" and its line end
  // count as text, unlike the three bytes in the test above.
  const Case cases[] = {
      {"empty", {}, read + u"The file is empty: it is no LHA archive."},
      {"ZIP", Concat({B("PK\x03\x04"), Bytes(40, 0x14)}), read + u"It is not an LHA archive but a ZIP archive" + repack},
      {"empty ZIP", Concat({B("PK\x05\x06"), Bytes(18, 0)}), read + u"It is not an LHA archive but a ZIP archive" + repack},
      {"7z", Concat({B("7z\xBC\xAF\x27\x1C"), Bytes(26, 0)}), read + u"It is not an LHA archive but a 7z archive" + repack},
      {"RAR", Concat({B("Rar!\x1A\x07\x01"), Bytes(20, 0)}), read + u"It is not an LHA archive but a RAR archive" + repack},
      {"text", B("Readme for the mod\r\nversion 2\r\n"), read + u"It is not an LHA archive but text."},
      {"short text", B("hi\n"), read + u"It is not an LHA archive but text."},
      {"UTF-8 text", B("\xEF\xBB\xBFpr\xC3\xA9" "face du mod"), read + u"It is not an LHA archive but text."},
      {"other bytes", Concat({{0x7F}, B("ELF\x02\x01\x01"), Bytes(30, 0)}),
       read + u"It is not an LHA archive: its first bytes are no LHA header."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    String message;
    EXPECT_EQ(ReadStart(c.bytes, false, nullptr, &message), Start::kNotAnArchive);
    EXPECT_EQ(message, c.message);
  }
}

TEST(HeaderStartTest, LevelsFromFourOnAreRefusedWithTheirLevel) {
  const Bytes level1 = Member(Named("A.TXT"), {}, B("data"));
  // 255 must be reported as 255: the level byte is unsigned and does not become -1.
  for (const int level : {4, 7, 255}) {
    SCOPED_TRACE(level);
    String message;
    EXPECT_EQ(ReadStart(WithByte(level1, 20, static_cast<std::uint8_t>(level)), false, nullptr, &message),
              Start::kUnsupported);
    EXPECT_EQ(message, u"Unsupported header level " + test::U(std::to_string(level)) +
                           u": the archive needs level-1 headers");
  }
  // The method id is looked at first.
  EXPECT_EQ(ReadStart(WithByte(WithByte(level1, 20, 9), 2, 'x'), true), Start::kReadError);
}

// ---- Unix time as a DOS date and time ----

TEST(DosTimeTest, LocalTimeAndTheFloorOf1980) {
  struct Case {
    const char* zone;
    std::uint32_t unixTime;
    int year, month, day, hour, minute, second;
  };
  // EST5 is five hours behind UTC, so midnight UTC on 1 January 2010 is 19:00 on 31 December 2009
  // there. 0xFFFFFFFF is a time in 2106, not -1. The last three cases lie before 1980 in local
  // time and get the first DOS moment.
  const Case cases[] = {
      {"UTC0", 1262304000, 2010, 1, 1, 0, 0, 0},
      {"UTC0", 1262304000 + 13 * 3600 + 14 * 60 + 59, 2010, 1, 1, 13, 14, 58},  // two-second steps
      {"UTC0", 315532800, 1980, 1, 1, 0, 0, 0},
      {"UTC0", 0xFFFFFFFFu, 2106, 2, 7, 6, 28, 14},
      {"EST5", 1262304000, 2009, 12, 31, 19, 0, 0},
      {"UTC0", 315532799, 1980, 1, 1, 0, 0, 0},  // before 1980
      {"UTC0", 0, 1980, 1, 1, 0, 0, 0},
      {"EST5", 315532800, 1980, 1, 1, 0, 0, 0},  // 1979 there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.unixTime);
    test::ScopedTimeZone zone(c.zone);
    std::int32_t time = -1;
    std::int32_t date = -1;
    TDosClock().Convert(c.unixTime, time, date);
    // Years since 1980 start at bit 9, the month at bit 5, the day at bit 0: 1 January 2010 is
    // 15360 + 32 + 1 = 15393.
    EXPECT_EQ(date, ((c.year - 1980) << 9) | (c.month << 5) | c.day);
    EXPECT_EQ(time, (c.hour << 11) | (c.minute << 5) | (c.second / 2));
  }
}

#ifndef _WIN32  // the C library there knows no rules in TZ
// One clock for a run asks localtime again for every quarter hour: times on
// both sides of a change to summer time, in any order.
TEST(DosTimeTest, OneClockFollowsTheZoneAcrossAChangeOfOffset) {
  test::ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  const std::uint32_t change = 1268550000;  // 2010-03-14 07:00 UTC: 02:00 EST becomes 03:00 EDT
  struct Case {
    std::uint32_t unixTime;
    int hour, minute, second;
  };
  // The change lies on a quarter hour (1268550000 / 900 = 1409500), so change - 1 and change fall
  // in different quarters, and change + 899 is the last second of the new one. Going back to
  // change - 2 after that must bring back the old offset.
  const Case cases[] = {
      {change - 900, 1, 45, 0}, {change - 1, 1, 59, 58}, {change, 3, 0, 0},
      {change + 899, 3, 14, 58}, {change - 2, 1, 59, 58}, {change + 3600, 4, 0, 0},
  };
  // Made outside the loop: a new clock per case would have no earlier offset to carry over
  // wrongly.
  TDosClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unixTime);
    std::int32_t time = -1;
    std::int32_t date = -1;
    clock.Convert(c.unixTime, time, date);
    EXPECT_EQ(date, (30 << 9) | (3 << 5) | 14);
    EXPECT_EQ(time, (c.hour << 11) | (c.minute << 5) | (c.second / 2));
  }
}
#endif

// ---- Members refused before anything of them is shown or written ----

struct Refusal {
  const char* label;
  Bytes archive;
  // The text "ok" marks an archive that must be read without an exception, which puts cases just
  // inside a limit beside those just past it.
  std::u16string message;  // empty: a read error
};

std::vector<Refusal> Refusals() {
  const Bytes data = B("member data");
  const std::u16string pastEnd = u"Damaged archive: a header runs past the end of the archive";
  const std::u16string dataPastEnd = u"Damaged archive: a member's data runs past the end of the archive";
  const std::u16string tooShort = u"Damaged archive: a header is too short for its own fields";
  const std::u16string badExt = u"Damaged archive: an extended header runs past the end of its header";
  std::vector<Refusal> cases;

  UnixFields longName;
  // A level-1 header gives its size in one byte, as 25 fixed bytes plus the name: 25 + 230 = 255
  // is the most that fits.
  longName.exts = {{0x01, Bytes(231, 'n')}};
  cases.push_back({"level 2, a name of 231 bytes", Level2Member(longName, data),
                   u"Cannot convert: a member name of 231 bytes is too long for a level-1 header (at most 230)"});
  longName.exts = {{0x01, Bytes(300, 'n')}, {0x01, Bytes(230, 'n')}};
  cases.push_back({"level 2, the last of two names counts", Level2Member(longName, data), u"ok"});
  Level0Fields long0;
  long0.name = Bytes(231, 'N');
  cases.push_back({"level 0, a name of 231 bytes", Level0Member(long0, data),
                   u"Cannot convert: a member name of 231 bytes is too long for a level-1 header (at most 230)"});

  // A level-3 extended header is 2 bytes longer than the level-1 one it becomes.
  UnixFields bigExt;
  // The 5 is the 4-byte size and the type byte of a level-3 entry. Level 1 has a 2-byte size, so
  // 65538 becomes 65536, one more than fits, and 65537 below becomes 65535, which just does.
  bigExt.exts = {{0x3F, Bytes(65538 - 5, 'c')}};
  cases.push_back({"level 3, an extended header of 65,538 bytes", Level3Member(bigExt, data),
                   u"Cannot convert: an extended header of 65538 bytes is too long for a level-1 header, where it "
                   u"takes 65536 (at most 65535)"});
  bigExt.exts = {{0x3F, Bytes(65537 - 5, 'c')}};
  cases.push_back({"level 3, an extended header of 65,537 bytes", Level3Member(bigExt, data), u"ok"});

  UnixFields plain;
  plain.exts = {{0x01, B("A.TXT")}};
  const Bytes whole2 = Level2Member(plain, data);
  const Bytes whole3 = Level3Member(plain, data);
  Level0Fields plain0;
  plain0.name = B("A.TXT");
  const Bytes whole0 = Level0Member(plain0, data);
  const auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); };

  cases.push_back({"level 2, data one byte short", cut(whole2, whole2.size() - 1), dataPastEnd});
  cases.push_back({"level 3, data one byte short", cut(whole3, whole3.size() - 1), dataPastEnd});
  cases.push_back({"level 0, data one byte short", cut(whole0, whole0.size() - 1), dataPastEnd});
  UnixFields huge = plain;
  huge.dataSize = 0xFFFFFFFFu;
  cases.push_back({"level 2, a data size of 4 GiB - 1", Level2Member(huge, data), dataPastEnd});

  // The level-2 base has 26 bytes and its one entry 2 + 1 + 5 = 8, so the header ends at 34: the
  // cut at 24 falls in the base, the one at 30 in the entry. The cut at 20 loses the level byte
  // itself and gives a plain read error.
  cases.push_back({"level 2, cut in the base header after the level byte", cut(whole2, 24), pastEnd});
  cases.push_back({"level 2, cut in the extended headers", cut(whole2, 30), pastEnd});
  cases.push_back({"level 2, cut before the level byte", cut(whole2, 20), u""});
  // With 30 bytes the 32-byte base of level 3 is incomplete, a plain read error; with 34 it is
  // whole, and its total size shows that the header runs past the end.
  cases.push_back({"level 3, cut in the base header", cut(whole3, 30), u""});
  cases.push_back({"level 3, cut in the extended headers", cut(whole3, 34), pastEnd});
  cases.push_back({"level 0, cut in the name", cut(whole0, 24), pastEnd});
  cases.push_back({"level 0, cut before the name length", cut(whole0, 21), u""});
  UnixFields total = plain;
  total.totalSize = 0xFFFFFFFFu;
  cases.push_back({"level 3, a total size of 4 GiB - 1", Level3Member(total, data), pastEnd});
  total.totalSize = 0x7FFFFFFFu;
  cases.push_back({"level 3, a total size of 2 GiB - 1", Level3Member(total, data), pastEnd});

  // One less than the 26 bytes of a level-2 base; the 31 below is one less than the 32 of level 3.
  total.totalSize = 25;
  cases.push_back({"level 2, a total size of 25", Level2Member(total, data), tooShort});
  total.totalSize = 31;
  cases.push_back({"level 3, a total size of 31", Level3Member(total, data), tooShort});
  Level0Fields short0 = plain0;
  short0.headerSize = 22 + 5 - 1;  // the CRC's last byte outside
  cases.push_back({"level 0, a header size one short of its CRC", Level0Member(short0, data), tooShort});

  UnixFields chain = plain;
  chain.firstSize = 200;
  cases.push_back({"level 2, a first size past the header", Level2Member(chain, data), badExt});
  // An entry must cover at least its size field and type byte, 3 bytes in level 2 and 5 in level
  // 3, so this 2 and the 4 below are one too few.
  chain.firstSize = 2;
  cases.push_back({"level 2, a size of 2", Level2Member(chain, data), badExt});
  chain.firstSize = 4;
  cases.push_back({"level 3, a size of 4", Level3Member(chain, data), badExt});
  const std::u16string width = u"Damaged archive: a level-3 header gives its size fields ";
  // Bytes 0 and 1 hold the width, low byte first, so a 1 in byte 1 makes it 4 + 256 = 260. A check
  // of byte 0 alone would miss that.
  cases.push_back({"level 3, size fields 2 bytes wide", WithByte(whole3, 0, 2), width + u"2 bytes, not 4"});
  cases.push_back({"level 3, size fields 8 bytes wide", WithByte(whole3, 0, 8), width + u"8 bytes, not 4"});
  cases.push_back({"level 3, size fields 260 bytes wide", WithByte(whole3, 1, 1), width + u"260 bytes, not 4"});

  // What a level-3 header becomes is held until it is written, so its size
  // has a bound, whatever the archive holds.
  UnixFields atBound = plain;
  atBound.padding = Bytes((1u << 20) - (Level3Member(plain, {}).size()), 0);
  cases.push_back({"level 3, a header of 1 MiB", Level3Member(atBound, data), u"ok"});
  atBound.padding.push_back(0);
  cases.push_back({"level 3, a header of 1 MiB and a byte", Level3Member(atBound, data),
                   u"Cannot convert: a level-3 header of 1048577 bytes is longer than lzhdat converts (at most "
                   u"1048576)"});

  // For a level-2 header from 'K' the reader counts 2 bytes more than the total size says, as that
  // system writes it 2 too small. Here the size is right and no data follows, so those 2 bytes lie
  // past the end.
  UnixFields kShort = plain;
  kShort.osId = 'K';
  cases.push_back({"level 2 from OS-9/68K with a right total size: its last 2 bytes are taken from the data",
                   Level2Member(kShort, B("")), pastEnd});
  return cases;
}

TEST(ReadMemberTest, RefusalsSayWhatIsWrong) {
  for (const Refusal& c : Refusals()) {
    SCOPED_TRACE(c.label);
    TBankStream stream(c.archive);
    THeaderStart start;
    TMember member;
    std::u16string got = u"ok";
    try {
      // Inside the try block because a member cut before its level byte already throws here,
      // before Read is reached.
      ASSERT_TRUE(ReadHeaderStart(stream, false, start));
      TMemberReader().Read(stream, start, member);
    } catch (const TRefusedMemberException& error) {
      got = error.ToString();
    } catch (const TStreamReadException&) {
      got = u"";
    }
    EXPECT_EQ(got, c.message);
  }
}

// The data of a converted member starts where its header ends, and the
// extended headers it gets are counted in its compressed size.
TEST(ReadMemberTest, LeavesTheStreamWhereTheDataStarts) {
  test::ScopedTimeZone zone("UTC0");
  const Bytes data = B("0123456789");
  UnixFields k;
  k.osId = 'K';
  k.exts = {{0x50, {0xA4, 0x81}}, {0x01, B("KAY")}};
  k.seal = false;
  Bytes kMember = Level2Member(k, data);
  // The low byte of the total size goes from 26 + 5 + 6 = 37 to 35, with no borrow from the next
  // byte. The reader must add the 2 again to find the data.
  kMember[0] = static_cast<std::uint8_t>(kMember[0] - 2);  // as OS-9/68K writes it
  UnixFields padded;
  padded.exts = {{0x00, {0, 0}}, {0x01, B("PAD")}};
  padded.padding = {0xEE};
  Level0Fields unix0;
  unix0.name = B("U0");
  unix0.area = test::UnixArea(1, 2, 3, 4);

  struct Case {
    const char* label;
    Bytes member;
    std::int32_t chain;  // bytes of level-1 extended headers
  };
  // Counted in level-1 form: 5 is an entry with 2 data bytes, 7 one with 4. The name entries are
  // not in the sum, since a level-1 header holds the name itself.
  const Case cases[] = {
      {"level 2 from OS-9/68K", kMember, 5 + 7},
      {"level 2 with a padding byte", Level2Member(padded, data), 5 + 7},
      {"level 3", Level3Member(padded, data), 5 + 7},
      {"level 0 with a Unix area", Level0Member(unix0, data), 5 + 7 + 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TBankStream stream(Concat({c.member, {0}}));
    THeaderStart start;
    TMember member;
    ASSERT_TRUE(ReadHeaderStart(stream, false, start));
    TMemberReader().Read(stream, start, member);
    EXPECT_EQ(stream.Pos(), static_cast<std::int32_t>(c.member.size() - data.size()));
    EXPECT_EQ(member.dataSize, 10);
    EXPECT_EQ(static_cast<std::int32_t>(member.chain.size()), c.chain);
    // Level 1 counts its extended headers as compressed bytes: 10 of data and a chain of 12 give
    // 22, while dataSize stays 10.
    EXPECT_EQ(member.header.iCompSize, 10 + c.chain);
    EXPECT_EQ(member.header.bHeaderLevel, 1);
  }
}

}  // namespace
}  // namespace lzhdat
