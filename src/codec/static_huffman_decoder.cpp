// -lh4- to -lh7-: LZSS with static Huffman blocks. Each block:
//   16 bits  symbols in the block
//   the pre-code ("T", 19 symbols): count in 5 bits, then lengths;
//   the literal/length code ("C", 510 symbols): count in 9 bits, lengths
//     as pre-code symbols (0-2 runs of zeros, else length + 2);
//   the position code ("P"): count in positionBits bits, then lengths;
// a count of 0 is the one-symbol form: the symbol follows in the same width.
#include <array>

#include "codec/decoders.h"
#include "codec/huffman.h"

namespace lzhdat {
namespace codec {
namespace {

constexpr unsigned kPreCodes = 19;
constexpr unsigned kPreCodeBits = 5;
constexpr unsigned kLiteralCodes = 510;
constexpr unsigned kLiteralBits = 9;
constexpr unsigned kMinMatch = 3;

// Lengths of the pre-code and the position code: 3 bits, and from 7 on one
// more for each 1 bit that follows, up to the 0 that ends them.
unsigned ReadPlainLength(TBitReader& in) {
  unsigned length = in.Read(3);
  if (length == 7) {
    while (in.Read(1) == 1) {
      if (++length > kMaxCodeLength) Damaged("a Huffman code length over 16");
    }
  }
  return length;
}

void ReadPlainTable(TBitReader& in, unsigned symbols, unsigned countBits, int skipAfter, THuffmanDecoder& table) {
  const unsigned count = in.Read(countBits);
  if (count == 0) {
    const unsigned symbol = in.Read(countBits);
    if (symbol >= symbols) Damaged("a one-symbol table whose symbol is out of range");
    table.BuildSingle(symbol);
    return;
  }
  if (count > symbols) Damaged("a table with more code lengths than symbols");
  std::array<std::uint8_t, 32> lengths{};
  unsigned i = 0;
  while (i < count) {
    lengths[i++] = static_cast<std::uint8_t>(ReadPlainLength(in));
    // After the third pre-code length, 2 bits skip up to 3 unused symbols.
    if (static_cast<int>(i) == skipAfter) i += in.Read(2);
  }
  table.Build(lengths.data(), symbols);
}

void ReadLiteralTable(TBitReader& in, const THuffmanDecoder& preCode, THuffmanDecoder& table) {
  const unsigned count = in.Read(kLiteralBits);
  if (count == 0) {
    const unsigned symbol = in.Read(kLiteralBits);
    if (symbol >= kLiteralCodes) Damaged("a one-symbol table whose symbol is out of range");
    table.BuildSingle(symbol);
    return;
  }
  if (count > kLiteralCodes) Damaged("a table with more code lengths than symbols");
  std::array<std::uint8_t, kLiteralCodes> lengths{};
  unsigned i = 0;
  while (i < count) {
    const unsigned code = preCode.Decode(in);
    unsigned zeros = 0;
    if (code == 0) {
      zeros = 1;
    } else if (code == 1) {
      zeros = 3 + in.Read(4);
    } else if (code == 2) {
      zeros = 20 + in.Read(kLiteralBits);
    } else {
      lengths[i++] = static_cast<std::uint8_t>(code - 2);
      continue;
    }
    if (zeros > count - i) Damaged("a run of unused codes past the table's end");
    i += zeros;
  }
  table.Build(lengths.data(), kLiteralCodes);
}

}  // namespace

void DecodeStaticHuffman(const TStaticHuffmanParameters& parameters, TBitReader& in, TByteSink& sink,
                         std::uint64_t originalSize, std::uint16_t& crc) {
  TOutputWindow out(sink, crc, originalSize, 1u << parameters.windowBits);
  THuffmanDecoder preCode;
  THuffmanDecoder literals;
  THuffmanDecoder positions;
  std::uint32_t blockLeft = 0;
  while (!out.Done()) {
    if (blockLeft == 0) {
      blockLeft = in.Read(16);
      if (blockLeft == 0) Damaged("a block of no symbols");
      ReadPlainTable(in, kPreCodes, kPreCodeBits, 3, preCode);
      ReadLiteralTable(in, preCode, literals);
      ReadPlainTable(in, parameters.positionCodes, parameters.positionBits, -1, positions);
    }
    --blockLeft;
    const unsigned symbol = literals.Decode(in);
    if (symbol < 256) {
      out.Literal(static_cast<std::uint8_t>(symbol));
      continue;
    }
    const std::uint32_t length = symbol - 256 + kMinMatch;
    const unsigned code = positions.Decode(in);
    std::uint32_t distance = code;
    if (code > 1) distance = (1u << (code - 1)) | in.Read(code - 1);
    out.Copy(distance + 1, length);
  }
  out.Flush();
}

}  // namespace codec
}  // namespace lzhdat
