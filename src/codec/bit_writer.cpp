/*
 * Holds the slower paths behind the inline bit writes. Outside a trial a full buffer goes to the
 * sink; within one it grows instead. So Undo can drop a trial's bytes just by restoring the saved
 * counters.
 */
#include "codec/bit_writer.h"

#include <algorithm>

namespace lzhdat {
namespace codec {

TBitWriter::TBitWriter(TByteSink& out) : out_(out), buffer_(kFlushAt + 8) {}

void TBitWriter::Finish() {
  if (count_ % 8 != 0) Write(0, 8 - count_ % 8);
  while (count_ >= 8) {
    count_ -= 8;
    if (size_ == buffer_.size()) buffer_.resize(size_ + 8);
    buffer_[size_++] = static_cast<std::uint8_t>(bits_ >> count_);
  }
  Flush();
}

void TBitWriter::Flush() {
  if (size_ == 0) return;
  out_.Write(buffer_.data(), size_);
  written_ += size_;
  size_ = 0;
}

void TBitWriter::MakeRoom() {
  if (!marked_) {
    Flush();
    return;
  }
  buffer_.resize(buffer_.size() * 2);
  room_ = buffer_.size() - 8;
}

void TBitWriter::Mark() {
  mark_ = {size_, bits_, count_, total_, needed_};
  needed_ = 0;
  marked_ = true;
}

void TBitWriter::Keep() {
  marked_ = false;
  // Mark set needed_ to 0, so the larger of the two brings back demands made before the trial.
  needed_ = std::max(needed_, mark_.needed);
  room_ = kFlushAt;
  if (size_ >= room_) Flush();
}

void TBitWriter::Undo() {
  marked_ = false;
  size_ = mark_.size;
  bits_ = mark_.bits;
  count_ = mark_.count;
  total_ = mark_.total;
  needed_ = mark_.needed;
  room_ = kFlushAt;
}

}  // namespace codec
}  // namespace lzhdat
