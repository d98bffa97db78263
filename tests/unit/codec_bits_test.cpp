#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/bit_writer.h"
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

}  // namespace
}  // namespace lzhdat
