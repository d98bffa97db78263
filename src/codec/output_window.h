// The decoded bytes of one member: a ring of the method's window, given to
// the sink a ring's worth at a time, with the CRC and the original size kept.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/codec.h"
#include "codec/damage.h"

namespace lzhdat {
namespace codec {

class TOutputWindow {
 public:
  // With history given (windowSize bytes), matches may reach into it from
  // the first byte, and the ring starts at position start: the LArc and
  // -lh1- formats define such an initial window. Without it, a match that
  // reaches before the first byte is damage.
  TOutputWindow(TByteSink& sink, std::uint16_t& crc, std::uint64_t originalSize, std::uint32_t windowSize,
                const std::uint8_t* history = nullptr, std::uint32_t start = 0);

  std::uint64_t Left() const { return left_; }
  bool Done() const { return left_ == 0; }
  std::uint32_t Position() const { return pos_; }

  void Literal(std::uint8_t byte) {
    if (left_ == 0) Damaged("the data goes on past the original size");
    ring_[pos_] = byte;
    Advance();
  }
  // length bytes from distance bytes back (1 is the byte before).
  void Copy(std::uint32_t distance, std::uint32_t length);
  // The byte distance back (1 is the last one put out), for decoders that
  // copy byte by byte; checked as Copy checks.
  std::uint8_t Back(std::uint32_t distance) const {
    if (distance == 0 || distance > ring_.size() || (!history_ && distance > made_)) {
      Damaged("a match that reaches before the start of the data");
    }
    return ring_[(pos_ - distance) & mask_];
  }
  // length bytes from the ring position from (the LArc formats).
  void CopyFrom(std::uint32_t from, std::uint32_t length);
  // Gives the rest to the sink; crc then covers every byte given.
  void Flush();

 private:
  void Advance() {
    --left_;
    ++made_;
    if (++pos_ == ring_.size()) {
      Flush();
      pos_ = 0;
      flushed_ = 0;
    }
  }

  TByteSink& sink_;
  std::uint16_t& crc_;
  std::vector<std::uint8_t> ring_;
  std::uint32_t mask_;
  std::uint32_t pos_;
  std::uint32_t flushed_;  // ring bytes before pos_ from here are not yet given
  std::uint64_t left_;
  std::uint64_t made_ = 0;
  bool history_;
};

}  // namespace codec
}  // namespace lzhdat
