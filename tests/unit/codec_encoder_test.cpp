#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "unit/codec_members.h"

namespace lzhdat {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::MemorySink;
using test::MemorySource;

Bytes Encode(const Bytes& data, std::size_t piece, std::uint16_t* crc = nullptr,
             codec::TLh5Effort effort = codec::TLh5Effort::kFast) {
  MemorySink sink;
  codec::TLh5Encoder encoder(sink, effort);
  for (std::size_t at = 0; at < data.size(); at += piece) {
    encoder.Write(data.data() + at, std::min(piece, data.size() - at));
  }
  encoder.Finish();
  EXPECT_EQ(encoder.OriginalSize(), data.size());
  EXPECT_EQ(encoder.CompressedSize(), sink.bytes.size());
  if (crc != nullptr) *crc = encoder.Crc();
  return sink.bytes;
}

Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

// Words from a small vocabulary: text that compresses as text does.
Bytes Text(std::size_t n, unsigned seed) {
  const char* words[] = {"the ", "member ",  "archive ",    "header ",          "of ", "level ",
                         "a ",   "and ",     "data ",       "KESTRAVELMODRIN ", "is ", "to ",
                         "in ",  "lzhdat\n", "compressed ", "window "};
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < n) {
    const char* w = words[random() % 16];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(n);
  return out;
}

// Lines numbered in order, over and over: keys that come in sorted runs,
// which make a binary tree of the window deep on one side.
Bytes NumberedLines(std::size_t n) {
  Bytes out;
  for (unsigned i = 0; out.size() < n; ++i) {
    const std::string line = "line " + std::to_string(i % 97) + " of the same text\n";
    out.insert(out.end(), line.begin(), line.end());
  }
  out.resize(n);
  return out;
}

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CodecEncoderTest, RoundTripsThroughOurDecoder) {
  const Bytes x8k = RandomBytes(8192, 3);
  const struct {
    const char* what;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"two bytes", {0, 255}},
      {"a run", Bytes(300000, 0)},
      {"a run of two", Join(Bytes(70000, 'a'), Bytes(70000, 'b'))},
      {"text", Text(200000, 1)},
      {"random", RandomBytes(200000, 2)},
      {"a repeat exactly 8 KiB back", Join(x8k, x8k)},
      {"a repeat 8 KiB and 1 back", Join(Join(x8k, {7}), x8k)},
      {"8 KiB - 1", Text(8191, 4)},
      {"8 KiB + 1", Text(8193, 4)},
      {"65,535 literals", RandomBytes(65535, 5)},
      {"65,536 literals", RandomBytes(65536, 5)},
      {"65,534 literals and a run", Join(RandomBytes(65534, 6), Bytes(1000, 'z'))},
      {"65,535 symbols of text", Text(65535 * 3, 7)},
      {"numbered lines", NumberedLines(300000)},
      {"a period of 300 random bytes", [] {
         Bytes period = RandomBytes(300, 15), out;
         while (out.size() < 100000) out = Join(out, period);
         return out;
       }()},
      {"5 MB of everything",
       Join(Join(Text(2000000, 8), RandomBytes(1000000, 9)), Join(Bytes(1000000, ' '), Text(1000000, 10)))},
  };
  for (const auto& c : cases) {
    for (const codec::TLh5Effort effort : {codec::TLh5Effort::kFast, codec::TLh5Effort::kSmall}) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(effort == codec::TLh5Effort::kFast ? "fast" : "small");
      std::uint16_t crc = 0;
      const Bytes stream = Encode(c.data, 1 << 20, &crc, effort);
      EXPECT_EQ(crc, codec::UpdateCrc16(0, c.data.data(), c.data.size()));
      MemorySource source(stream.data(), stream.size(), 4096);
      MemorySink sink;
      const codec::TDecodeResult result =
          codec::Decode(codec::TMethod::kLh5, source, stream.size(), c.data.size(), sink);
      ASSERT_TRUE(result.ok) << result.damage;
      EXPECT_EQ(result.crc, crc);
      EXPECT_TRUE(sink.bytes == c.data);
      EXPECT_EQ(source.Taken(), stream.size());
    }
  }
}

TEST(CodecEncoderTest, PiecesOfAnySizeGiveTheSameStream) {
  const Bytes data = Join(Text(150000, 11), RandomBytes(30000, 12));
  for (const codec::TLh5Effort effort : {codec::TLh5Effort::kFast, codec::TLh5Effort::kSmall}) {
    const Bytes whole = Encode(data, data.size(), nullptr, effort);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4093}, std::size_t{65536}}) {
      SCOPED_TRACE(piece);
      EXPECT_TRUE(Encode(data, piece, nullptr, effort) == whole);
    }
  }
}

TEST(CodecEncoderTest, SizeAgainstWhatTheDataAllows) {
  // Data that does not compress costs the stored size and a few bytes of
  // block header per 65,535 bytes.
  for (const std::size_t n : {std::size_t{2}, std::size_t{100}, std::size_t{65535}, std::size_t{1000000}}) {
    SCOPED_TRACE(n);
    const std::size_t blocks = (n + 65534) / 65535;
    EXPECT_LE(Encode(RandomBytes(n, 13), n).size(), n + blocks * 6 + 1);
  }
  // Text and runs compress as LZSS and Huffman coding should, the least-cost
  // parse better than the greedy one.
  const Bytes text = Text(500000, 14);
  const std::size_t fast = Encode(text, text.size()).size();
  EXPECT_LT(fast, 500000u / 4);
  EXPECT_LT(Encode(text, text.size(), nullptr, codec::TLh5Effort::kSmall).size(), fast);
  // Where a tree cut at its depth loses the old nodes, the match the last
  // position had, a byte on, still counts: the least-cost parse stays well
  // ahead of the lazy one (2,143 bytes against 3,545; 2,924 without it).
  const Bytes lines = NumberedLines(300000);
  EXPECT_LT(Encode(lines, lines.size(), nullptr, codec::TLh5Effort::kSmall).size() * 5,
            Encode(lines, lines.size()).size() * 4);
  EXPECT_LT(Encode(Bytes(1000000, 0), 1000000).size(), 2000u);
}

}  // namespace
}  // namespace lzhdat
