#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <numeric>
#include <queue>
#include <random>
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

// The cost in bits of an unlimited Huffman code, by a heap.
std::uint64_t HuffmanBits(const std::vector<std::uint32_t>& freqs) {
  std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> heap;
  for (const std::uint32_t f : freqs) {
    if (f != 0) heap.push(f);
  }
  std::uint64_t bits = 0;
  while (heap.size() > 1) {
    const std::uint64_t a = heap.top();
    heap.pop();
    const std::uint64_t b = heap.top();
    heap.pop();
    bits += a + b;
    heap.push(a + b);
  }
  return bits;
}

TEST(CodecHuffmanTest, LengthsFromFrequenciesStayWithinTheLimitAndComplete) {
  // Fibonacci frequencies would want a code of 39 bits.
  std::vector<std::uint32_t> fib{1, 1};
  while (fib.size() < 40) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  struct Case {
    const char* what;
    std::vector<std::uint32_t> freqs;
    bool unlimited;  // the limit does not bind, so the cost is Huffman's
  };
  std::vector<Case> cases = {
      {"fibonacci", fib, false},
      {"flat 510", std::vector<std::uint32_t>(510, 3), true},
      {"two", {5, 0, 0, 9}, true},
      {"pre-code sized", {1, 0, 4, 4, 9, 2, 0, 0, 1, 30, 12, 0, 0, 0, 0, 0, 0, 0, 1}, true},
  };
  // Frequencies of 32 bits, and tables of both sizes with small and large
  // counts, past the sizes a sort by insertion handles.
  std::mt19937 random(5);
  std::vector<std::uint32_t> big(510);
  for (auto& f : big) f = random() % 4 == 0 ? 0 : static_cast<std::uint32_t>(random());
  cases.push_back({"32-bit frequencies", big, false});
  for (int t = 0; t < 200; ++t) {
    std::vector<std::uint32_t> freqs(t % 2 == 0 ? 510 : 14);
    for (auto& f : freqs) f = random() % 3 == 0 ? 0 : static_cast<std::uint32_t>(random() % (t % 5 == 0 ? 70000 : 40));
    cases.push_back({"random", freqs, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned count = static_cast<unsigned>(c.freqs.size());
    const std::vector<std::uint8_t> lengths = codec::CodeLengths(c.freqs.data(), count, 16);
    // The form that writes into the caller's array writes the same, and no further.
    std::vector<std::uint8_t> direct(count + 1, 99);
    codec::CodeLengths(c.freqs.data(), count, 16, direct.data());
    EXPECT_EQ(std::vector<std::uint8_t>(direct.begin(), direct.end() - 1), lengths);
    EXPECT_EQ(direct[count], 99);
    std::uint64_t kraft = 0;
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      EXPECT_EQ(lengths[i] == 0, c.freqs[i] == 0) << i;
      EXPECT_LE(lengths[i], 16);
      if (lengths[i] != 0) kraft += std::uint64_t{1} << (16 - lengths[i]);
      bits += std::uint64_t{c.freqs[i]} * lengths[i];
      // A rarer symbol never gets a shorter code.
      for (std::size_t j = 0; j < lengths.size(); ++j) {
        if (c.freqs[j] != 0 && c.freqs[i] != 0 && c.freqs[j] < c.freqs[i]) EXPECT_GE(lengths[j], lengths[i]);
      }
    }
    EXPECT_EQ(kraft, 1u << 16);
    EXPECT_GE(bits, HuffmanBits(c.freqs));
    if (c.unlimited) EXPECT_EQ(bits, HuffmanBits(c.freqs));
    codec::THuffmanDecoder decoder;
    EXPECT_NO_THROW(decoder.Build(lengths.data(), static_cast<unsigned>(lengths.size())));
  }
  // One symbol or none: the caller writes the one-symbol form.
  const std::vector<std::uint32_t> one{0, 4, 0};
  EXPECT_EQ(codec::CodeLengths(one.data(), 3, 16), (std::vector<std::uint8_t>{0, 0, 0}));
  const std::vector<std::uint32_t> none(510, 0);
  EXPECT_EQ(codec::CodeLengths(none.data(), 510, 16), std::vector<std::uint8_t>(510, 0));
}

}  // namespace
}  // namespace lzhdat
