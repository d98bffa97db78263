/*
 * Checks that converting a level-1 archive lower-cases the member name in the base header while
 * leaving its chain of extended headers and its data intact, apart from the header CRC, which is
 * recomputed when the chain is well formed. The builders produce a source archive and the bytes
 * expected of it, and the fixture runs the in-place and the copying conversion on equal files and
 * compares the results byte for byte. Further tests call the chain walk and the member reader
 * directly. The last two hand converted archives to external readers through the shell and skip
 * themselves where those are not installed.
 */
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "codec/codec.h"
#include "convert/extended_header.h"
#include "convert/level1_header.h"
#include "convert/level1_member.h"
#include "convert/member_reader.h"
#include "support/stream/stream.h"
#include "unit/archive_builder.h"
#include "unit/header_reading.h"
#include "unit/test_support.h"

namespace lzhdat {
namespace {

using test::B;
using test::U;
using test::BaseHeader;
using test::Bytes;
using test::Concat;
using test::ConsoleCapture;
using test::Crc16;
using test::ExtHeader;
using test::Fields;
using test::Member;
using test::MemberWithCrc;
using test::Named;
using test::ReadFile;
using test::WriteFile;

// A zero where the next header's size byte would stand ends the archive.
const Bytes kEnd{0};

// 0xBB3D is the published check value of CRC-16/ARC for these nine digits. Feeding the first
// result in as the seed must give the same value for a 4 + 5 split, and zero bytes must return the
// seed unchanged, since a header CRC may be summed in pieces.
TEST(ExtendedHeaderCrcTest, Crc16CheckValueAndChaining) {
  const Bytes digits = B("123456789");
  EXPECT_EQ(codec::UpdateCrc16(0, digits.data(), digits.size()), 0xBB3D);
  const std::uint16_t head = codec::UpdateCrc16(0, digits.data(), 4);
  EXPECT_EQ(codec::UpdateCrc16(head, digits.data() + 4, 5), 0xBB3D);
  EXPECT_EQ(codec::UpdateCrc16(0x1234, digits.data(), 0), 0x1234);
}

// A member whose chain holds a type-0x00 header at byte crcAt of the chain,
// with the header CRC sealed over base and chain as a reader checks it.
Bytes Sealed(const Fields& f, Bytes chain, std::size_t crcAt, const Bytes& data) {
  // The compressed size of a level-1 header counts the chain as well as the data, so it has to be
  // set before the base header is built and summed.
  Fields sized = f;
  sized.compSize = static_cast<std::int32_t>(chain.size() + data.size());
  const Bytes base = BaseHeader(sized);
  // The CRC covers its own two bytes as zeros, so they are cleared before summing; whatever the
  // caller put there has no effect. The result is then stored low byte first, and the member's
  // data stays outside the sum.
  chain[crcAt] = chain[crcAt + 1] = 0;
  const std::uint16_t crc = Crc16(Concat({base, chain}));
  chain[crcAt] = static_cast<std::uint8_t>(crc);
  chain[crcAt + 1] = static_cast<std::uint8_t>(crc >> 8);
  return Concat({base, chain, data});
}

// extSize is the length of the chain's first header. Each header then ends with the length of the
// one after it, and 0 ends the chain. A length counts one type byte, the content and the two size
// bytes, so a header with two bytes of content is 5 long.
Fields WithExt(const std::string& name, std::uint16_t extSize) {
  Fields f = Named(name);
  f.extSize = extSize;
  return f;
}

// One member before and after conversion. The label is what a failing comparison prints through
// SCOPED_TRACE.
struct ChainCase {
  const char* label;
  Bytes source;
  Bytes expected;
};

std::vector<ChainCase> ChainCases() {
  const Bytes data = B("member data, not touched");
  // The 0xEE bytes stand in the CRC field. Sealed overwrites them, so they do not reach the
  // members built with it.
  const Bytes crc = ExtHeader(0x00, {0xEE, 0xEE}, 0);
  std::vector<ChainCase> cases;

  cases.push_back({"as jlha writes it", MemberWithCrc(Named("README.TXT"), data),
                   MemberWithCrc(Named("readme.txt"), data)});

  // The sizes link up as 5 (1 + 2 + 2) for the first header and 11 (1 + 8 + 2) for the second.
  // With no type-0x00 header there is no CRC to renew, so the same chain is expected back.
  const Bytes noCrc = Concat({ExtHeader(0x40, {0x20, 0x00}, 11), ExtHeader(0x41, B("12345678"), 0)});
  cases.push_back({"0x40 then 0x41, no CRC header", Member(WithExt("ATTR.TXT", 5), noCrc, data),
                   Member(WithExt("attr.txt", 5), noCrc, data)});

  // The headers are 17, 7 and 5 bytes long, so the type-0x00 header starts at 24 and its CRC field
  // at 25, one past the type byte.
  const Bytes named = Concat({ExtHeader(0x01, B("LONG NAME.TEXT"), 7), ExtHeader(0x02, B("DIR\xFF"), 5),
                              ExtHeader(0x00, {0, 0}, 0)});
  cases.push_back({"0x01 and 0x02 before 0x00", Sealed(WithExt("LONG.TXT", 17), named, 17 + 7 + 1, data),
                   Sealed(WithExt("long.txt", 17), named, 17 + 7 + 1, data)});

  // The CRC field sits at byte 1, yet the sum runs to the end of the chain, so the 7-byte header
  // behind it is covered too.
  const Bytes crcFirst = Concat({ExtHeader(0x00, {0, 0}, 7), ExtHeader(0x54, B("UNIX"), 0)});
  cases.push_back({"0x00 before others, CRC covers them", Sealed(WithExt("FIRST", 5), crcFirst, 1, data),
                   Sealed(WithExt("first", 5), crcFirst, 1, data)});

  // The first size is the last two bytes of the base header, tail included.
  Fields padded = WithExt("PAD.TXT", 0x1234);
  // The last two bytes, 0x05 0x00, give a first size of 5. The 0x1234 in iExtSize must not be
  // taken as the size.
  padded.tail = {0xAA, 0x05, 0x00};
  Fields paddedLower = padded;
  paddedLower.name = B("pad.txt");
  cases.push_back({"first size taken from the header's tail", Sealed(padded, crc, 1, data),
                   Sealed(paddedLower, crc, 1, data)});

  // A one-byte tail: the size's low byte is iExtSize's high byte.
  Fields oneByte = WithExt("ONE.TXT", 0x0577);
  // 0x0577 is written as 0x77 0x05. With the tail byte 0x00 behind it, the last two bytes read
  // 0x05 0x00, again a first size of 5.
  oneByte.tail = {0x00};
  Fields oneByteLower = oneByte;
  oneByteLower.name = B("one.txt");
  cases.push_back({"first size across iExtSize and a one-byte tail", Sealed(oneByte, crc, 1, data),
                   Sealed(oneByteLower, crc, 1, data)});

  // Malformed chains keep their stale CRC; only the base header changes.
  const Bytes sizeTwo = Concat({ExtHeader(0x00, {0xEE, 0xEE}, 2), B("xx")});
  // The smallest possible header is a type byte and two size bytes, so a next size of 2 cannot be
  // valid. The 0xEE bytes must come through as they were.
  cases.push_back({"a size below 3", Member(WithExt("TWO", 5), sizeTwo, data),
                   Member(WithExt("two", 5), sizeTwo, data)});

  // Longer than the copy holds in memory: walked in the source instead.
  const Bytes longChain = Concat({ExtHeader(0x3F, Bytes(40000, 'c'), 40003), ExtHeader(0x3F, Bytes(40000, 'd'), 5),
                                  ExtHeader(0x00, {0, 0}, 0)});
  // Each of the two large headers is 1 + 40000 + 2 = 40003 bytes, which puts the last one at 80006
  // and its CRC field one byte later.
  cases.push_back({"a chain of 80,011 bytes", Sealed(WithExt("LONG.CHN", 40003), longChain, 80006 + 1, data),
                   Sealed(WithExt("long.chn", 40003), longChain, 80006 + 1, data)});

  // The next size claims 40 bytes where only the 5 bytes of data are left in the member. The test
  // appends another member, so the file itself goes on beyond that point and the limit has to come
  // from iCompSize.
  const Bytes pastSize = ExtHeader(0x00, {0xEE, 0xEE}, 40);
  cases.push_back({"chain running past iCompSize", Member(WithExt("LONG", 5), pastSize, B("short")),
                   Member(WithExt("long", 5), pastSize, B("short"))});
  return cases;
}

// Keeps a pass that returned false apart from one that ran out of input. After a read error done
// is still false.
struct Outcome {
  bool done = false;
  bool readError = false;
};

// Only a stream read error is turned into a result. Any other exception leaves this function and
// fails the test that called it.
Outcome RunQuietly(const std::function<bool()>& pass) {
  ConsoleCapture console;
  Outcome outcome;
  try {
    outcome.done = pass();
  } catch (const TStreamReadException&) {
    outcome.readError = true;
  }
  return outcome;
}

class ExtendedHeaderTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // The in-place pass overwrites its input, so each pass gets a file of its own. The function
  // returns void because the ASSERT macros need that.
  void ConvertBothWays(const Bytes& source) {
    WriteFile(Path("in_place.lzh"), source);
    WriteFile(Path("source.lzh"), source);
    ASSERT_TRUE(RunQuietly([&] { return ConvertInPlace(U(Path("in_place.lzh"))); }).done);
    ASSERT_TRUE(RunQuietly([&] { return ConvertToCopy(U(Path("source.lzh")), U(Path("copy.dat"))); }).done);
  }

  // GoogleTest builds a new fixture for each test, so tests do not see each other's files.
  test::TempDir dir_;
};

TEST_F(ExtendedHeaderTest, ChainsInBothPasses) {
  for (const ChainCase& c : ChainCases()) {
    SCOPED_TRACE(c.label);
    // A second member checks that the walk stays aligned after the chain.
    const Bytes next = MemberWithCrc(Named("NEXT"), B("n"));
    const Bytes expected = Concat({c.expected, MemberWithCrc(Named("next"), B("n")), kEnd});
    ConvertBothWays(Concat({c.source, next, kEnd}));
    EXPECT_EQ(ReadFile(Path("in_place.lzh")), expected);
    EXPECT_EQ(ReadFile(Path("copy.dat")), expected);
  }
}

// Computed over the header as it stands, the CRC is the one stored there; the
// walk reports where the field is and how long the chain is.
TEST_F(ExtendedHeaderTest, FindHeaderCrcFindsTheFieldAndLeavesTheStreamInPlace) {
  const Bytes member = MemberWithCrc(Named("README.TXT"), B("data"));
  const std::size_t baseLength = BaseHeader(Named("README.TXT")).size();
  TBankStream stream(member);
  const auto header = test::ReadLevel1FromStream(stream);
  ASSERT_NE(header, nullptr);
  ASSERT_EQ(stream.Pos(), static_cast<std::int32_t>(baseLength));

  // The field offset counts from the start of the chain: the type byte is at 0 and the CRC at 1.
  // The length of 5 is the single type-0x00 header.
  const THeaderChain chain = FindHeaderCrc(stream, *header);
  EXPECT_EQ(chain.crcFields, std::vector<std::int32_t>{1});
  EXPECT_EQ(chain.length, 5);
  EXPECT_EQ(chain.crc, member[baseLength + 1] | (member[baseLength + 2] << 8));
  EXPECT_EQ(stream.Pos(), static_cast<std::int32_t>(baseLength));

  // A next size of 1 is below the minimum of 3, so the CRC field already met must not be reported,
  // and the stream must still return to where it stood.
  const Bytes malformed = Member(WithExt("BAD", 5), Concat({ExtHeader(0x00, {0, 0}, 1), B("zz")}));
  TBankStream badStream(malformed);
  const auto badHeader = test::ReadLevel1FromStream(badStream);
  ASSERT_NE(badHeader, nullptr);
  const std::int32_t at = badStream.Pos();
  EXPECT_TRUE(FindHeaderCrc(badStream, *badHeader).crcFields.empty());
  EXPECT_EQ(badStream.Pos(), at);
}

// The file ends inside the chain: the chain is left alone, the base header is
// rewritten in place, and the cut member ends the run as any cut member does.
TEST_F(ExtendedHeaderTest, ChainPastTheEndOfTheFile) {
  const Bytes whole = MemberWithCrc(Named("CUT.TXT"), B("data"));
  const std::size_t baseLength = BaseHeader(Named("CUT.TXT")).size();
  // Three bytes of the chain remain, the type and the CRC, and the cut falls before the next size.
  const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(baseLength + 3));
  Fields lower = WithExt("cut.txt", 5);
  // The header still declares the full 5 bytes of chain and 4 of data, though the file no longer
  // has them.
  lower.compSize = 9;

  WriteFile(Path("a.lzh"), cut);
  EXPECT_TRUE(RunQuietly([&] { return ConvertInPlace(U(Path("a.lzh"))); }).readError);
  EXPECT_EQ(ReadFile(Path("a.lzh")), Concat({BaseHeader(lower), Bytes(cut.begin() + baseLength, cut.end())}));

  // The reader holds nothing of it: the member's bytes are copied as data.
  TBankStream stream(cut);
  THeaderStart start;
  ASSERT_TRUE(ReadHeaderStart(stream, false, start));
  TMember member;
  // Leftovers from an earlier member, to show that Read clears a reused object instead of adding
  // to it.
  member.chain = {1, 2, 3};
  member.crcFields = {7};
  TMemberReader().Read(stream, start, member);
  EXPECT_TRUE(member.chain.empty());
  EXPECT_TRUE(member.crcFields.empty());
  EXPECT_EQ(member.place, TChainPlace::kWithData);
  // With no chain held in memory, the whole declared size of 9 counts as data.
  EXPECT_EQ(member.dataSize, 9);
  EXPECT_EQ(stream.Pos(), static_cast<std::int32_t>(baseLength));
}

struct Command {
  int status;
  std::string out;
};

Command Shell(const std::string& command) {
  // A status of -1 also stands for a shell that could not be started or a command ended by a
  // signal.
  Command result{-1, ""};
#ifndef _WIN32  // a Windows program has no Linux shell, so the readers count as not installed
  // In a list joined by && the redirection applies to the last command only.
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
  (void)command;
#endif
  return result;
}

bool Installed(const std::string& program) { return Shell("command -v " + program).status == 0; }

// lhasa checks the header CRC and lists nothing when it is stale, so its file
// count and its test run show whether the converted CRCs are right.
std::string LhasaTotal(const std::string& archive) {
  const Command list = Shell("lhasa l '" + archive + "'");
  const std::size_t at = list.out.find(" Total ");
  // If " files" is missing, the count passed to substr is far too large and is cut off at the end
  // of the text. Without a total line the whole output comes back, so the failed comparison shows
  // what lhasa said.
  return at == std::string::npos ? list.out : list.out.substr(at, list.out.find(" files", at) - at);
}

TEST_F(ExtendedHeaderTest, ReadersThatCheckTheCrcAcceptTheConvertedArchive) {
  if (!Installed("lhasa")) GTEST_SKIP() << "lhasa is not installed";
  // Stored members, so that lhasa can test their data without a compressor.
  const Bytes text = B("plain stored text\n");
  const Bytes bin = Bytes(300, 0x5A);
  Fields stored = Named("STORED.TXT");
  stored.method = "-lh0-";
  stored.origSize = static_cast<std::int32_t>(text.size());
  stored.crc = Crc16(text);
  Fields chained = WithExt("CHAINED.BIN", 5);
  chained.method = "-lh0-";
  chained.origSize = static_cast<std::int32_t>(bin.size());
  chained.crc = Crc16(bin);
  // The 0x40 header takes the first 5 bytes, so the CRC field is at 5 + 1 = 6.
  const Bytes chain = Concat({ExtHeader(0x40, {0x20, 0x00}, 5), ExtHeader(0x00, {0, 0}, 0)});
  const Bytes archive = Concat({MemberWithCrc(stored, text), Sealed(chained, chain, 6, bin), kEnd});
  WriteFile(Path("built.lzh"), archive);
  // The archive as built must pass first, so that a later failure points to the conversion.
  ASSERT_EQ(LhasaTotal(Path("built.lzh")), " Total         2");
  ASSERT_EQ(Shell("lhasa t '" + Path("built.lzh") + "'").status, 0);

  ConvertBothWays(archive);
  for (const std::string& name : {"in_place.lzh", "copy.dat"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LhasaTotal(Path(name)), " Total         2");
    const Command check = Shell("lhasa t '" + Path(name) + "'");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("stored.txt"), std::string::npos) << check.out;
  }
}

TEST_F(ExtendedHeaderTest, ArchiveMadeByJlhaStaysReadable) {
  if (!Installed("jlha") || !Installed("lhasa")) GTEST_SKIP() << "jlha or lhasa is not installed";
  WriteFile(Path("README.TXT"), B("hello hello hello hello hello\n"));
  Bytes data(5000);
  // Repeatable bytes, each cut to its low 8 bits.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * i) >> 3);
  WriteFile(Path("DATA.BIN"), data);
  const Command made = Shell("cd '" + dir_.path() + "' && jlha c1o5 JLHA.LZH README.TXT DATA.BIN");
  ASSERT_EQ(made.status, 0) << made.out;
  const Bytes archive = ReadFile(Path("JLHA.LZH"));
  ASSERT_EQ(LhasaTotal(Path("JLHA.LZH")), " Total         2");

  ConvertBothWays(archive);
  const Bytes copy = ReadFile(Path("copy.dat"));
  const Bytes inPlace = ReadFile(Path("in_place.lzh"));
  // The copy may be shorter than the file converted in place, so it is compared with that file's
  // beginning. This check keeps the iterator below within range.
  ASSERT_LE(copy.size(), inPlace.size());
  EXPECT_EQ(copy, Bytes(inPlace.begin(), inPlace.begin() + static_cast<std::ptrdiff_t>(copy.size())));
  for (const std::string& name : {"in_place.lzh", "copy.dat"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LhasaTotal(Path(name)), " Total         2");
    const Command check = Shell("lhasa t '" + Path(name) + "'");
    EXPECT_EQ(check.status, 0) << check.out;
    const Command names = Shell("jlha l '" + Path(name) + "'");
    EXPECT_NE(names.out.find("readme.txt"), std::string::npos) << names.out;
    EXPECT_NE(names.out.find("data.bin"), std::string::npos) << names.out;
    EXPECT_EQ(names.out.find("README.TXT"), std::string::npos) << names.out;
  }
}

}  // namespace
}  // namespace lzhdat
