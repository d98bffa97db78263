#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "codec/bit_writer.h"
#include "codec/huffman.h"
#include "unit/codec_members.h"

namespace lzhdat {
namespace {

using test::MemorySink;
using test::MemorySource;

std::vector<unsigned> DecodeAll(const std::vector<std::uint8_t>& lengths, const std::vector<unsigned>& symbols) {
  const std::vector<std::uint16_t> codes = codec::CanonicalCodes(lengths.data(), static_cast<unsigned>(lengths.size()));
  MemorySink sink;
  codec::TBitWriter writer(sink);
  for (const unsigned s : symbols) writer.Write(codes[s], lengths[s]);
  writer.Write(0, 16);
  writer.Finish();
  codec::THuffmanDecoder decoder;
  decoder.Build(lengths.data(), static_cast<unsigned>(lengths.size()));
  MemorySource source(sink.bytes.data(), sink.bytes.size());
  codec::TBitReader reader(source, sink.bytes.size());
  std::vector<unsigned> decoded;
  for (std::size_t i = 0; i < symbols.size(); ++i) decoded.push_back(decoder.Decode(reader));
  return decoded;
}

TEST(CodecHuffmanTest, CanonicalCodesDecodeBackShortAndLong) {
  // Lengths 1 to 16 and a pair of 16: complete, with codes past the first
  // table level.
  std::vector<std::uint8_t> lengths;
  for (std::uint8_t l = 1; l <= 16; ++l) lengths.push_back(l);
  lengths.push_back(16);
  std::vector<unsigned> symbols(lengths.size());
  std::iota(symbols.begin(), symbols.end(), 0u);
  symbols.insert(symbols.end(), {16, 0, 15, 9, 10, 11});
  EXPECT_EQ(DecodeAll(lengths, symbols), symbols);
}

TEST(CodecHuffmanTest, CanonicalOrderIsByLengthThenSymbol) {
  const std::vector<std::uint8_t> lengths{2, 1, 3, 3};
  EXPECT_EQ(codec::CanonicalCodes(lengths.data(), 4), (std::vector<std::uint16_t>{0b10, 0b0, 0b110, 0b111}));
}

TEST(CodecHuffmanTest, TablesThatAreNoCompletePrefixCodeAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> lengths;
    const char* reason;
  };
  const Case cases[] = {
      {"over-subscribed", {1, 1, 1}, "a Huffman table that is not a complete prefix code"},
      {"incomplete", {1, 2}, "a Huffman table that is not a complete prefix code"},
      {"length 17", {1, 17, 17}, "a Huffman code length over 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    codec::THuffmanDecoder decoder;
    try {
      decoder.Build(c.lengths.data(), static_cast<unsigned>(c.lengths.size()));
      ADD_FAILURE() << "built";
    } catch (const codec::TDamage& damage) {
      EXPECT_STREQ(damage.reason, c.reason);
    }
  }
}

TEST(CodecHuffmanTest, OneSymbolAndUnusedCodes) {
  // A lone code is the all-zero code of its length; the other is unknown.
  const std::vector<std::uint8_t> lone{0, 0, 3};
  codec::THuffmanDecoder decoder;
  decoder.Build(lone.data(), 3);
  const std::vector<std::uint8_t> bits{0x1F, 0xFF, 0xFF, 0xFF};
  MemorySource source(bits.data(), bits.size());
  codec::TBitReader reader(source, bits.size());
  EXPECT_EQ(decoder.Decode(reader), 2u);
  EXPECT_THROW(decoder.Decode(reader), codec::TDamage);

  // Where the format allows unused codes, reading one is damage.
  const std::vector<std::uint8_t> partial{1, 2};
  decoder.Build(partial.data(), 2, true);
  const std::vector<std::uint8_t> more{0x58, 0, 0, 0};  // 0, 10, then 11
  MemorySource source2(more.data(), more.size());
  codec::TBitReader reader2(source2, more.size());
  EXPECT_EQ(decoder.Decode(reader2), 0u);
  EXPECT_EQ(decoder.Decode(reader2), 1u);
  EXPECT_THROW(decoder.Decode(reader2), codec::TDamage);

  // The one-symbol form takes no bits.
  decoder.BuildSingle(7);
  EXPECT_EQ(decoder.Decode(reader2), 7u);
}

TEST(CodecHuffmanTest, LengthsFromFrequenciesStayWithinTheLimitAndComplete) {
  // Fibonacci frequencies would want a code of 39 bits.
  std::vector<std::uint32_t> fib{1, 1};
  while (fib.size() < 40) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  struct Case {
    const char* what;
    std::vector<std::uint32_t> freqs;
  };
  const Case cases[] = {
      {"fibonacci", fib},
      {"flat 510", std::vector<std::uint32_t>(510, 3)},
      {"two", {5, 0, 0, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> lengths =
        codec::CodeLengths(c.freqs.data(), static_cast<unsigned>(c.freqs.size()), 16);
    std::uint64_t kraft = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      EXPECT_EQ(lengths[i] == 0, c.freqs[i] == 0) << i;
      EXPECT_LE(lengths[i], 16);
      if (lengths[i] != 0) kraft += std::uint64_t{1} << (16 - lengths[i]);
      // A rarer symbol never gets a shorter code.
      for (std::size_t j = 0; j < lengths.size(); ++j) {
        if (c.freqs[j] != 0 && c.freqs[i] != 0 && c.freqs[j] < c.freqs[i]) EXPECT_GE(lengths[j], lengths[i]);
      }
    }
    EXPECT_EQ(kraft, 1u << 16);
    codec::THuffmanDecoder decoder;
    EXPECT_NO_THROW(decoder.Build(lengths.data(), static_cast<unsigned>(lengths.size())));
  }
  // One symbol or none: the caller writes the one-symbol form.
  const std::vector<std::uint32_t> one{0, 4, 0};
  EXPECT_EQ(codec::CodeLengths(one.data(), 3, 16), (std::vector<std::uint8_t>{0, 0, 0}));
}

}  // namespace
}  // namespace lzhdat
