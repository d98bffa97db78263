// Bits out, most significant bit of each byte first, in pieces to a sink.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/codec.h"

namespace lzhdat {
namespace codec {

class TBitWriter {
 public:
  explicit TBitWriter(TByteSink& out);

  // The low count bits of value (count 0 to 24), highest first.
  void Write(std::uint32_t value, unsigned count) {
    bits_ = (bits_ << count) | (value & ((1u << count) - 1u));
    count_ += count;
    // Whole 32-bit words out: fewer steps than a byte at a time.
    if (count_ >= 32) {
      count_ -= 32;
      const std::uint32_t word = static_cast<std::uint32_t>(bits_ >> count_);
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                                     static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
      buffer_.insert(buffer_.end(), bytes, bytes + 4);
      if (buffer_.size() >= kFlushAt) Flush();
    }
  }
  // Readers that look ahead count bits from here must find them in the
  // stream; NeedsMet tells whether they all lie within the last byte.
  void NeedAhead(unsigned count) {
    const std::uint64_t end = (written_ + buffer_.size()) * 8u + count_ + count;
    if (end > needed_) needed_ = end;
  }
  bool NeedsMet() const { return needed_ <= (BitsHeldTotal() + 7) / 8 * 8; }
  // Completes the last byte with zeros and gives every byte to the sink.
  void Finish();
  // Bytes given to the sink so far, and bits still held.
  std::uint64_t Written() const { return written_; }
  std::uint64_t BitsHeld() const { return buffer_.size() * 8u + count_; }
  std::uint64_t BitsHeldTotal() const { return written_ * 8u + BitsHeld(); }

 private:
  static constexpr std::size_t kFlushAt = 16 * 1024;
  void Flush();

  TByteSink& out_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t needed_ = 0;  // in bits from the start
};

}  // namespace codec
}  // namespace lzhdat
