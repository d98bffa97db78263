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
    while (count_ >= 8) {
      count_ -= 8;
      buffer_.push_back(static_cast<std::uint8_t>(bits_ >> count_));
    }
    if (buffer_.size() >= kFlushAt) Flush();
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
