/*
 * Copies matches byte by byte within the ring, then sums and writes out each stretch not yet given
 * to the sink.
 */
#include "codec/output_window.h"

#include <algorithm>

namespace lzhdat {
namespace codec {

// windowSize must be a power of two, as the mask is windowSize - 1; flushed_ starts at pos_, so
// history is never put out.
TOutputWindow::TOutputWindow(TByteSink& sink, std::uint16_t& crc, std::uint64_t originalSize, std::uint32_t windowSize,
                             const std::uint8_t* history, std::uint32_t start)
    : sink_(sink),
      crc_(crc),
      ring_(windowSize, 0),
      mask_(windowSize - 1),
      pos_(start & (windowSize - 1)),
      flushed_(pos_),
      left_(originalSize),
      history_(history != nullptr) {
  if (history != nullptr) std::copy_n(history, windowSize, ring_.begin());
}

void TOutputWindow::Copy(std::uint32_t distance, std::uint32_t length) {
  if (distance == 0 || distance > ring_.size() || (!history_ && distance > made_)) {
    Damaged("a match that reaches before the start of the data");
  }
  // Unsigned wraparound is masked off: in an 8192-byte ring, position 2 less distance 5 gives
  // 8189.
  CopyFrom((pos_ - distance) & mask_, length);
}

void TOutputWindow::CopyFrom(std::uint32_t from, std::uint32_t length) {
  if (length > left_) Damaged("the data goes on past the original size");
  from &= mask_;
  // One byte at a time, so a match may overlap its own output: distance 1 repeats the last byte
  // length times.
  for (std::uint32_t i = 0; i < length; ++i) {
    ring_[pos_] = ring_[from];
    from = (from + 1) & mask_;
    Advance();
  }
}

void TOutputWindow::Flush() {
  // Advance calls this at the ring's end before resetting pos_, so the pending bytes are one
  // contiguous stretch.
  if (pos_ == flushed_) return;
  const std::uint8_t* data = ring_.data() + flushed_;
  const std::size_t count = pos_ - flushed_;
  crc_ = UpdateCrc16(crc_, data, count);
  sink_.Write(data, count);
  flushed_ = pos_;
}

}  // namespace codec
}  // namespace lzhdat
