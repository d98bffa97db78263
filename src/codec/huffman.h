// Canonical Huffman codes, as LHA lays them out: codes assigned in order of
// length, then symbol, and read most significant bit first.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/bit_reader.h"

namespace lzhdat {
namespace codec {

constexpr unsigned kMaxCodeLength = 16;

// Decodes symbols of a code given by its code lengths.
class THuffmanDecoder {
 public:
  // lengths[i] is the length of symbol i's code, 0 for a symbol not used. The
  // code must be complete, or have a single symbol; otherwise, or with a
  // length over 16, damage. With no symbol at all, Decode is damage. The
  // PMarc formats may leave codes unused (incomplete); reading one is damage.
  void Build(const std::uint8_t* lengths, unsigned count, bool allowIncomplete = false);
  // Every symbol is this one, taking no bits (the format's one-symbol form).
  void BuildSingle(unsigned symbol);

  unsigned Decode(TBitReader& in) const {
    if (single_) return symbol_;
    const std::uint32_t bits = in.Peek(kMaxCodeLength);
    std::uint32_t entry = table_[bits >> (kMaxCodeLength - kFastBits)];
    if ((entry & kLink) != 0) {
      const unsigned sub = kMaxCodeLength - kFastBits;
      entry = table_[(entry & 0xFFFFu) + (bits & ((1u << sub) - 1u))];
    }
    const unsigned length = entry >> 16;
    if (length == 0) Damaged("a code that the Huffman table does not hold");
    in.Skip(length);
    return entry & 0xFFFFu;
  }

 private:
  static constexpr unsigned kFastBits = 10;
  static constexpr std::uint32_t kLink = 0x80000000u;
  // Entries: length << 16 | symbol, or kLink | index of a table for the
  // remaining 6 bits; length 0 marks a code not in the table.
  std::vector<std::uint32_t> table_;
  bool single_ = false;
  unsigned symbol_ = 0;
};

// Code lengths (at most limit) for the frequencies; a symbol of frequency 0
// gets length 0. With one or no symbol used, the one used gets length 0 too:
// the caller writes the format's one-symbol form then.
std::vector<std::uint8_t> CodeLengths(const std::uint32_t* freqs, unsigned count, unsigned limit);
// The same into lengths[0..count), with no allocation for count up to 512.
void CodeLengths(const std::uint32_t* freqs, unsigned count, unsigned limit, std::uint8_t* lengths);

// The canonical codes of the lengths.
std::vector<std::uint16_t> CanonicalCodes(const std::uint8_t* lengths, unsigned count);

}  // namespace codec
}  // namespace lzhdat
