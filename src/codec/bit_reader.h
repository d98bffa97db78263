// The compressed bits of one member, most significant bit of each byte first.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/codec.h"
#include "codec/damage.h"

namespace lzhdat {
namespace codec {

class TBitReader {
 public:
  // Reads at most limit bytes from in, in pieces of a bounded buffer. With
  // zerosPastEnd, bits past the end read as zeros (-pm1- streams rely on it).
  TBitReader(TByteSource& in, std::uint64_t limit, bool zerosPastEnd = false);

  // The next count bits (1 to 24) without taking them; bits past the end of
  // the compressed bytes read as 0 here, and taking them is damage.
  std::uint32_t Peek(unsigned count) {
    if (count_ < count) Refill();
    return static_cast<std::uint32_t>(bits_ >> (count_ - count)) & ((1u << count) - 1u);
  }
  void Skip(unsigned count) {
    if (count_ < count) Refill();
    count_ -= count;
    if (count_ < padding_) PastEnd();
  }
  std::uint32_t Read(unsigned count) {
    const std::uint32_t value = Peek(count);
    Skip(count);
    return value;
  }
  // A whole byte, for the byte-aligned formats.
  std::uint8_t ReadByte() { return static_cast<std::uint8_t>(Read(8)); }

 private:
  void Refill();
  void PastEnd();

  TByteSource& in_;
  std::uint64_t left_;  // bytes the source may still give
  std::vector<std::uint8_t> buffer_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::uint64_t bits_ = 0;  // the low count_ bits are the next ones, oldest highest
  unsigned count_ = 0;
  unsigned padding_ = 0;  // how many of the low bits are zeros past the end
  bool zerosPastEnd_;
  unsigned zerosTaken_ = 0;  // zero bits taken past the end so far
};

}  // namespace codec
}  // namespace lzhdat
