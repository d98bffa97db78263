#include "codec/bit_writer.h"

namespace lzhdat {
namespace codec {

TBitWriter::TBitWriter(TByteSink& out) : out_(out) { buffer_.reserve(kFlushAt + 8); }

void TBitWriter::Finish() {
  if (count_ % 8 != 0) Write(0, 8 - count_ % 8);
  while (count_ >= 8) {
    count_ -= 8;
    buffer_.push_back(static_cast<std::uint8_t>(bits_ >> count_));
  }
  Flush();
}

void TBitWriter::Flush() {
  if (buffer_.empty()) return;
  out_.Write(buffer_.data(), buffer_.size());
  written_ += buffer_.size();
  buffer_.clear();
}

}  // namespace codec
}  // namespace lzhdat
