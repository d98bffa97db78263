#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "convert/level1_header.h"
#include "support/stream/stream.h"
#include "support/text/case_map.h"
#include "unit/stream_helpers.h"
#include "unit/header_reading.h"
#include "unit/test_support.h"

namespace lzhdat {
namespace {

using test::Bytes;

// A well-formed header for "a.txt" and its bytes with the right checksum.
const Bytes kExampleBytes = {0x1e, 0x7d, 0x2d, 0x6c, 0x68, 0x35, 0x2d, 0x64, 0x00, 0x00, 0x00,
                             0xc8, 0x00, 0x00, 0x00, 0x34, 0x12, 0x78, 0x56, 0x20, 0x01, 0x05,
                             0x61, 0x2e, 0x74, 0x78, 0x74, 0xcd, 0xab, 0x4d, 0x00, 0x00};

TLevel1Header ExampleHeader() {
  TLevel1Header h;
  h.iHeaderSize = 30;
  h.cCompression = u"-lh5-";
  h.iCompSize = 100;
  h.iOrigSize = 200;
  h.iModTime = 0x1234;
  h.iModDate = 0x5678;
  h.bAttributes = 0x20;
  h.bHeaderLevel = 1;
  h.iLen = 5;
  h.cFileName = u"a.txt";
  h.iCRC16 = 0xABCD;
  h.bOSID = 0x4D;
  h.iExtSize = 0;
  return h;
}

Bytes Written(const TLevel1Header& h, std::size_t room = 300) {
  Bytes block(room, 0);
  test::FixedStream stream(block.data(), static_cast<std::int32_t>(room));
  h.WriteToStream(stream);
  block.resize(static_cast<std::size_t>(stream.Pos()));
  return block;
}

// Reads one header from bytes, reporting where the stream stopped.
struct ReadResult {
  std::unique_ptr<TLevel1Header> header;
  std::int32_t pos = 0;
};

ReadResult ReadHeader(Bytes bytes) {
  TBankStream stream(bytes);
  ReadResult result;
  result.header = test::ReadLevel1FromStream(stream);
  result.pos = stream.Pos();
  return result;
}

int SumFrom2(const Bytes& bytes) {
  int sum = 0;
  for (std::size_t i = 2; i < bytes.size(); ++i) sum += bytes[i];
  return sum & 0xFF;
}

TEST(Level1HeaderTest, ExampleSerializesByteForByte) {
  TLevel1Header h = ExampleHeader();
  h.iHeaderChecksum = 0x11;  // whatever was there is ignored
  h.UpdateChecksum();
  EXPECT_EQ(h.iHeaderChecksum, 0x7D);
  EXPECT_EQ(Written(h), kExampleBytes);
  EXPECT_EQ(h.Serialize(), kExampleBytes);

  h.cFileName = ToUpperCase(h.cFileName);
  h.UpdateChecksum();
  EXPECT_EQ(h.iHeaderChecksum, 0xFD);
}

// UpdateChecksum sums the fields as they would be written, not the written
// bytes: both must agree, for every field's high bytes and odd values.
TEST(Level1HeaderTest, ChecksumIsTheSumOfTheBytesWritten) {
  struct Case {
    const char* name;
    std::function<void(TLevel1Header&)> change;
  };
  const Case cases[] = {
      {"the example", [](TLevel1Header&) {}},
      {"sizes with every byte set", [](TLevel1Header& h) {
         h.iCompSize = static_cast<std::int32_t>(0xF1E2D3C4u);
         h.iOrigSize = 0x7FFFFFFF;
       }},
      {"negative sizes", [](TLevel1Header& h) { h.iCompSize = h.iOrigSize = -1; }},
      {"16-bit fields past 16 bits", [](TLevel1Header& h) {
         h.iModTime = 0x7FFFF;
         h.iModDate = -2;
         h.iCRC16 = 0x1FEDC;
         h.iExtSize = 0xFFFF;
       }},
      {"8-bit fields past 8 bits", [](TLevel1Header& h) {
         h.bAttributes = 0x1FF;
         h.bHeaderLevel = -1;
         h.bOSID = 0x3A5;
       }},
      {"a name of high units, a 0 among them", [](TLevel1Header& h) {
         h.cFileName = {u'\x20AC', u'\0', u'\xFF', u'\x80', u'\x8140', u'A', u'\xFFFF', u'z', u'\x0100'};
         h.iLen = static_cast<std::int32_t>(h.cFileName.size());
         h.iHeaderSize = 25 + h.iLen;
       }},
      {"the longest name", [](TLevel1Header& h) {
         h.cFileName.assign(230, u'\xFE');
         h.iLen = 230;
         h.iHeaderSize = 255;
       }},
      {"a method id of six units", [](TLevel1Header& h) {
         h.cCompression = u"-lh5\x01FF-";
         h.iHeaderSize += 1;
       }},
      {"another method and a tail", [](TLevel1Header& h) {
         h.cCompression = u"-LH\x01D1-";
         h.tailBytes = {0xFF, 0x80, 0x00, 0x7F};
         h.iHeaderSize += 4;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLevel1Header h = ExampleHeader();
    c.change(h);
    h.UpdateChecksum();
    EXPECT_EQ(h.iHeaderChecksum, SumFrom2(h.Serialize()));
  }
}

// UpdateChecksumFromRead sums the bytes read but the name's: after a new
// name of the same length it must agree with UpdateChecksum, and fall back
// to it for a header of another length than the bytes.
TEST(Level1HeaderTest, ChecksumFromTheBytesReadAgreesWithTheFields) {
  auto withTail = [](Bytes tail) {
    Bytes b = kExampleBytes;
    b[0] = static_cast<std::uint8_t>(30 + tail.size());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  auto withName = [](const Bytes& name) {
    Bytes b(kExampleBytes.begin(), kExampleBytes.begin() + 21);
    b.push_back(static_cast<std::uint8_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), {0xCD, 0xAB, 0x4D, 0x00, 0x00});
    b[0] = static_cast<std::uint8_t>(b.size() - 2);
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    String newName;  // empty: the name lower-cased
  };
  const Case cases[] = {
      {"the example", kExampleBytes, String()},
      {"a tail", withTail({0x55, 0xAA, 0xFF, 0x00, 0x00}), String()},
      {"every fixed byte high", [] {
         Bytes b = kExampleBytes;
         for (std::size_t i = 7; i < 21; ++i) b[i] = static_cast<std::uint8_t>(0xF0 + i);
         b[29] = 0xFE;
         b[30] = b[31] = 0xFF;
         return b;
       }(), String()},
      {"a name of high bytes", withName({0xC9, 0x81, 0x40, 0xFF, 0x00, 'A', 'B', 'C', 'D', 0xDE}), String()},
      {"a name of units above 0xFF", kExampleBytes, {u'\x0141', u'\xFF21', u'\0', u'\xFFFF', u'z'}},
      {"the longest name", withName(Bytes(230, 'Q')), String()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLevel1Header h = TLevel1Header::FromBytes(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()));
    if (c.newName.empty()) {
      LowerCaseInPlace(h.cFileName);
    } else {
      ASSERT_EQ(c.newName.size(), h.cFileName.size());
      h.cFileName = c.newName;
    }
    TLevel1Header byFields = h;
    byFields.UpdateChecksum();
    h.iHeaderChecksum = 0x5A ^ byFields.iHeaderChecksum;
    h.UpdateChecksumFromRead(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(h.iHeaderChecksum, byFields.iHeaderChecksum);
    EXPECT_EQ(h.iHeaderChecksum, SumFrom2(h.Serialize()));
  }

  // Bytes of another length than the header: summed field by field.
  TLevel1Header longer = ExampleHeader();
  longer.cFileName = u"abc.txt";
  longer.iLen = 7;
  longer.iHeaderSize = 32;
  longer.UpdateChecksumFromRead(kExampleBytes.data(), kExampleBytes.size());
  EXPECT_EQ(longer.iHeaderChecksum, SumFrom2(longer.Serialize()));
  // And a header too short for its fields refused as UpdateChecksum refuses it.
  Bytes tooShort = kExampleBytes;
  tooShort[0] = 29;
  tooShort.push_back(0xEE);
  TLevel1Header refused = TLevel1Header::FromBytes(tooShort.data(), static_cast<std::int32_t>(tooShort.size()));
  EXPECT_THROW(refused.UpdateChecksumFromRead(tooShort.data(), tooShort.size()), TStreamWriteException);
  EXPECT_EQ(refused.iHeaderChecksum, 0x7D);
}

TEST(Level1HeaderTest, ExampleReadsFieldByField) {
  Bytes bytes = kExampleBytes;
  bytes.push_back(0x00);  // the end marker after it is not touched
  const ReadResult r = ReadHeader(bytes);
  ASSERT_NE(r.header, nullptr);
  const TLevel1Header& h = *r.header;
  EXPECT_EQ(r.pos, 32);
  EXPECT_EQ(h.iHeaderSize, 30);
  EXPECT_EQ(h.iHeaderChecksum, 0x7D);
  EXPECT_EQ(h.cCompression, u"-lh5-");
  EXPECT_EQ(h.iCompSize, 100);
  EXPECT_EQ(h.iOrigSize, 200);
  EXPECT_EQ(h.iModTime, 0x1234);
  EXPECT_EQ(h.iModDate, 0x5678);
  EXPECT_EQ(h.bAttributes, 0x20);
  EXPECT_EQ(h.bHeaderLevel, 1);
  EXPECT_EQ(h.iLen, 5);
  EXPECT_EQ(h.cFileName, u"a.txt");
  EXPECT_EQ(h.iCRC16, 0xABCD);
  EXPECT_EQ(h.bOSID, 0x4D);
  EXPECT_EQ(h.iExtSize, 0);
  EXPECT_TRUE(h.tailBytes.empty());
}

TEST(Level1HeaderTest, EndMarkerGivesNull) {
  EXPECT_EQ(ReadHeader(Bytes{0x00, 0x1E, 0x7D}).header, nullptr);
}

TEST(Level1HeaderTest, StreamEndingInsideAHeaderRaises) {
  // In the fixed fields, in the name, in iExtSize; an empty stream is no
  // archive at all (member_reader_test).
  for (const std::size_t length : {std::size_t{1}, std::size_t{10}, std::size_t{24}, std::size_t{31}}) {
    SCOPED_TRACE(testing::Message() << "stream of " << length << " bytes");
    const Bytes cut(kExampleBytes.begin(), kExampleBytes.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_THROW(ReadHeader(cut), TStreamReadException);
  }
}

// Headers the fixed layout must carry through unchanged: read, checksum
// recomputed, written back. Each is the example with a few bytes changed.
TEST(Level1HeaderTest, UnusualFieldsRoundTrip) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<void(const TLevel1Header&)> check;
  };
  auto patched = [](std::size_t at, Bytes with) {
    Bytes b = kExampleBytes;
    std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  Bytes no_name = kExampleBytes;
  no_name.erase(no_name.begin() + 22, no_name.begin() + 27);
  no_name[0] = 25;
  no_name[21] = 0;

  const Case cases[] = {
      {"sizes with the top bit set", patched(7, {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}),
       [](const TLevel1Header& h) {
         EXPECT_EQ(h.iCompSize, std::numeric_limits<std::int32_t>::min());
         EXPECT_EQ(h.iOrigSize, -1);
       }},
      {"name byte 0xC9", patched(22, {0xC9}),
       [](const TLevel1Header& h) { EXPECT_EQ(h.cFileName, (String{0x00C9, u'.', u't', u'x', u't'})); }},
      {"16-bit fields at their top", patched(15, {0xFF, 0xFF, 0xFF, 0xFF}),
       [](const TLevel1Header& h) {
         EXPECT_EQ(h.iModTime, 0xFFFF);
         EXPECT_EQ(h.iModDate, 0xFFFF);
       }},
      {"empty name", no_name,
       [](const TLevel1Header& h) {
         EXPECT_EQ(h.iLen, 0);
         EXPECT_TRUE(h.cFileName.empty());
         EXPECT_EQ(h.FixedLength(), 27);
       }},
      {"extended header size", patched(30, {0x07, 0x01}), [](const TLevel1Header& h) { EXPECT_EQ(h.iExtSize, 0x0107); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes expected = c.bytes;
    expected[1] = static_cast<std::uint8_t>(SumFrom2(expected));
    Bytes input = c.bytes;
    input[1] = static_cast<std::uint8_t>(expected[1] ^ 0x5A);  // a stale checksum

    const ReadResult r = ReadHeader(input);
    ASSERT_NE(r.header, nullptr);
    EXPECT_EQ(r.pos, static_cast<std::int32_t>(input.size()));
    c.check(*r.header);
    EXPECT_EQ(Written(*r.header), input);

    r.header->UpdateChecksum();
    EXPECT_EQ(Written(*r.header), expected);
  }
}

// Other levels have readers of their own (member_reader_test.cpp): nothing of
// them is read with this layout.
TEST(Level1HeaderTest, OtherLevelsAreNotReadWithThisLayout) {
  for (const std::uint8_t level : {0, 2, 3}) {
    SCOPED_TRACE(static_cast<int>(level));
    Bytes bytes = kExampleBytes;
    bytes[20] = level;
    TBankStream stream(bytes);
    EXPECT_THROW(test::ReadLevel1FromStream(stream), TUnsupportedLevelException);
    EXPECT_LE(stream.Pos(), 22);
  }
}

TEST(Level1HeaderTest, HeaderSizeTooSmallFailsAndKeepsTheChecksum) {
  Bytes bytes = kExampleBytes;
  bytes[0] = 29;  // one short of 25 + 5
  bytes.push_back(0xEE);
  const ReadResult r = ReadHeader(bytes);
  ASSERT_NE(r.header, nullptr);
  EXPECT_EQ(r.pos, 32);  // the fixed layout is read regardless
  EXPECT_THROW(r.header->UpdateChecksum(), TStreamWriteException);
  EXPECT_EQ(r.header->iHeaderChecksum, 0x7D);

  TLevel1Header fresh;  // iHeaderSize 0: a block of 2 bytes cannot hold it
  fresh.iHeaderChecksum = 0x42;
  EXPECT_THROW(fresh.UpdateChecksum(), TStreamWriteException);
  EXPECT_EQ(fresh.iHeaderChecksum, 0x42);
}

TEST(Level1HeaderTest, ShortTargetRaisesOnWrite) {
  EXPECT_THROW(Written(ExampleHeader(), 31), TStreamWriteException);
}

TEST(Level1HeaderTest, LongerHeaderKeepsItsTail) {
  struct Case {
    const char* name;
    Bytes tail;
    int checksum;
  };
  const Case cases[] = {
      {"zero tail", {0x00, 0x00}, 0x7D},
      {"non-zero tail", {0x55, 0xAA, 0x00, 0x00}, (0x7D + 0x55 + 0xAA) & 0xFF},
      {"single byte", {0x01}, 0x7E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = kExampleBytes;
    bytes[0] = static_cast<std::uint8_t>(30 + c.tail.size());
    bytes[1] = 0;
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    Bytes following = bytes;
    following.push_back(0x99);  // the member's data starts here

    const ReadResult r = ReadHeader(following);
    ASSERT_NE(r.header, nullptr);
    EXPECT_EQ(r.pos, static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(r.header->tailBytes, c.tail);
    r.header->UpdateChecksum();
    EXPECT_EQ(r.header->iHeaderChecksum, c.checksum);
    bytes[1] = static_cast<std::uint8_t>(c.checksum);
    EXPECT_EQ(Written(*r.header), bytes);
  }

  // A header made in memory with room but no tail counts the room as zeros.
  TLevel1Header roomy = ExampleHeader();
  roomy.iHeaderSize = 33;
  roomy.UpdateChecksum();
  EXPECT_EQ(roomy.iHeaderChecksum, 0x7D);
  EXPECT_EQ(Written(roomy), [] {
    Bytes b = kExampleBytes;
    b[0] = 33;
    return b;
  }());
}

// An independent reader checks the checksum over the header's real bytes.
// bsdtar takes the last two bytes of a longer header as the size of the
// next extended header, so the tail ends in 00 00.
TEST(Level1HeaderTest, TailChecksumAcceptedByBsdtar) {
  if (std::system("command -v bsdtar >/dev/null 2>&1") != 0) GTEST_SKIP() << "bsdtar is not installed";

  const Bytes data = {'h', 'e', 'l', 'l', 'o'};
  Bytes header = kExampleBytes;
  header[0] = 34;
  header[1] = 0;
  const char stored[] = "-lh0-";  // so that a listing needs no decoder
  std::copy_n(stored, 5, header.begin() + 2);
  header[7] = static_cast<std::uint8_t>(data.size());
  header[11] = static_cast<std::uint8_t>(data.size());
  header.insert(header.end(), {0x55, 0xAA, 0x00, 0x00});

  ReadResult r = ReadHeader(header);
  ASSERT_NE(r.header, nullptr);
  r.header->UpdateChecksum();

  test::TempDir dir;
  auto list = [&dir, &data](const TLevel1Header& h, std::string* output) {
    Bytes archive = Written(h);
    archive.insert(archive.end(), data.begin(), data.end());
    archive.push_back(0x00);
    test::WriteFile(dir.File("one.lzh"), archive);
    const std::string command = "bsdtar -tvf '" + dir.File("one.lzh") + "' >'" + dir.File("out") + "' 2>&1";
    const int status = std::system(command.c_str());
    const Bytes out = test::ReadFile(dir.File("out"));
    *output = std::string(out.begin(), out.end());
    return status;
  };
  std::string output;
  EXPECT_EQ(list(*r.header, &output), 0) << output;
  EXPECT_NE(output.find("a.txt"), std::string::npos) << output;

  // The checksum of the fixed fields alone is rejected, so the reader does look.
  TLevel1Header fixed_only = *r.header;
  fixed_only.iHeaderChecksum = (r.header->iHeaderChecksum - 0x55 - 0xAA) & 0xFF;
  EXPECT_NE(list(fixed_only, &output), 0) << output;
}

}  // namespace
}  // namespace lzhdat
