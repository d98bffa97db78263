#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/bit_writer.h"
#include "codec/codec.h"
#include "unit/codec_members.h"

namespace lzhdat {
namespace {

using test::MemorySink;
using test::MemorySource;

TEST(CodecBitsTest, WriterAndReaderAgreeOnEveryWidthAndPiece) {
  std::mt19937 random(28);
  std::vector<std::pair<std::uint32_t, unsigned>> fields;
  for (int i = 0; i < 20000; ++i) {
    const unsigned width = random() % 25;
    fields.emplace_back(width == 0 ? 0 : random() & ((1u << width) - 1u), width);
  }
  MemorySink sink;
  codec::TBitWriter writer(sink);
  std::uint64_t bits = 0;
  for (const auto& [value, width] : fields) {
    writer.Write(value, width);
    bits += width;
  }
  writer.Finish();
  ASSERT_EQ(sink.bytes.size(), (bits + 7) / 8);
  EXPECT_EQ(writer.Written(), sink.bytes.size());

  // A source that gives 1 or 3 bytes at a time is read as one that gives all.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, sink.bytes.size()}) {
    SCOPED_TRACE(piece);
    MemorySource source(sink.bytes.data(), sink.bytes.size(), piece);
    codec::TBitReader reader(source, sink.bytes.size());
    for (const auto& [value, width] : fields) {
      if (width == 0) continue;
      ASSERT_EQ(reader.Read(width), value);
    }
  }
}

TEST(CodecBitsTest, MostSignificantBitFirst) {
  MemorySink sink;
  codec::TBitWriter writer(sink);
  writer.Write(1, 1);
  writer.Write(0x5, 3);
  writer.Write(0x3, 2);
  writer.Finish();
  EXPECT_EQ(sink.bytes, (std::vector<std::uint8_t>{0xDC}));  // 1 101 11 00
}

TEST(CodecBitsTest, TakingBitsPastTheEndIsDamageButPeekingIsNot) {
  const std::vector<std::uint8_t> bytes{0xAB, 0xCD, 0xEF};
  MemorySource source(bytes.data(), bytes.size());
  codec::TBitReader reader(source, 2);  // the third byte is another member's
  EXPECT_EQ(reader.Peek(24), 0xABCD00u);
  EXPECT_EQ(reader.Read(12), 0xABCu);
  EXPECT_EQ(reader.Read(4), 0xDu);
  EXPECT_EQ(source.Taken(), 2u);
  EXPECT_EQ(reader.Peek(8), 0u);
  try {
    reader.Skip(1);
    FAIL() << "a bit past the end was taken";
  } catch (const codec::TDamage& damage) {
    EXPECT_STREQ(damage.reason, "the compressed data ends early");
  }
}

TEST(CodecBitsTest, ZerosPastTheEndWhereTheFormatReadsThem) {
  const std::vector<std::uint8_t> bytes{0xFF};
  MemorySource source(bytes.data(), bytes.size());
  codec::TBitReader reader(source, bytes.size(), true);
  EXPECT_EQ(reader.Read(12), 0xFF0u);
  EXPECT_EQ(reader.Read(16), 0u);
  EXPECT_EQ(reader.Read(12), 0u);  // 32 zero bits past the end: still a stream's tail
  // One more is a stream that ended early, not gigabytes of zeros.
  EXPECT_THROW(reader.Read(1), codec::TDamage);
}

TEST(CodecBitsTest, LookAheadNeedsAreMetOnlyWithinTheLastByte) {
  MemorySink sink;
  codec::TBitWriter writer(sink);
  writer.Write(0, 3);
  writer.NeedAhead(8);  // bits 3 to 10: one byte past the first
  writer.Write(0, 3);
  EXPECT_FALSE(writer.NeedsMet());
  writer.Write(0, 3);  // now 9 bits, so two bytes
  EXPECT_TRUE(writer.NeedsMet());
}

// A bit at a time, as the CRC is defined.
std::uint16_t BitwiseCrc(std::uint16_t crc, const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
  }
  return crc;
}

TEST(CodecBitsTest, CrcOfEveryPrefixAndSplitAgreesWithTheBitwiseForm) {
  std::mt19937 random(3);
  std::vector<std::uint8_t> data(100);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  const std::uint16_t whole = BitwiseCrc(0, data.data(), data.size());
  // Every split, so that the many-byte steps start at every offset.
  for (std::size_t cut = 0; cut <= data.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::uint16_t head = codec::UpdateCrc16(0, data.data(), cut);
    EXPECT_EQ(head, BitwiseCrc(0, data.data(), cut));
    EXPECT_EQ(codec::UpdateCrc16(head, data.data() + cut, data.size() - cut), whole);
  }
}

// n pieces of a pattern, of odd widths so that words straddle.
void Pattern(codec::TBitWriter& out, unsigned n, unsigned seed) {
  for (unsigned i = 0; i < n; ++i) out.Write(i * 2654435761u + seed, 1 + (i + seed) % 23);
}

TEST(CodecBitsTest, ATrialKeptOrUndoneLeavesTheBytesOfWritingItOrNot) {
  struct Case {
    const char* what;
    unsigned before;  // pieces written before the trial
    unsigned trial;   // pieces of the trial: past 16 KiB the buffer grows
    bool keep;
  };
  const Case cases[] = {
      {"small trial kept", 5, 40, true},    {"small trial undone", 5, 40, false},
      {"long trial kept", 3, 30000, true},  {"long trial undone", 3, 30000, false},
      {"trial at a flush", 5957, 9, false}, {"empty trial undone", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySink tried;
    codec::TBitWriter a(tried);
    Pattern(a, c.before, 1);
    a.NeedAhead(5);
    a.Mark();
    Pattern(a, c.trial, 2);
    c.keep ? a.Keep() : a.Undo();
    Pattern(a, 50, 3);
    a.Finish();
    MemorySink plain;
    codec::TBitWriter b(plain);
    Pattern(b, c.before, 1);
    if (c.keep) Pattern(b, c.trial, 2);
    Pattern(b, 50, 3);
    b.Finish();
    EXPECT_EQ(tried.bytes, plain.bytes);
  }
  // A trial's needs count afresh, and the earlier ones come back after it.
  MemorySink sink;
  codec::TBitWriter w(sink);
  w.Write(0, 3);
  w.NeedAhead(40);
  w.Mark();
  w.Write(1, 10);
  w.NeedAhead(3);  // to bit 16: within the last byte of 13 bits
  EXPECT_TRUE(w.NeedsMet());
  w.NeedAhead(4);
  w.Write(0, 3);  // to bit 17 of 16 bits held
  EXPECT_FALSE(w.NeedsMet());
  w.Undo();
  EXPECT_EQ(w.BitsHeldTotal(), 3u);
  EXPECT_FALSE(w.NeedsMet());
}

}  // namespace
}  // namespace lzhdat
