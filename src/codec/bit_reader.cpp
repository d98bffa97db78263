#include "codec/bit_reader.h"

#include <algorithm>

namespace lzhdat {
namespace codec {
namespace {

constexpr std::size_t kBufferSize = 16 * 1024;
constexpr unsigned kMaxZerosPastEnd = 32;

}  // namespace

TBitReader::TBitReader(TByteSource& in, std::uint64_t limit, bool zerosPastEnd)
    : in_(in), left_(limit), buffer_(kBufferSize), zerosPastEnd_(zerosPastEnd) {}

void TBitReader::PastEnd() {
  // A stream may end inside its last code; a few zero bits finish it. Many
  // more would let a few damaged bytes stand for gigabytes of output.
  zerosTaken_ += padding_ - count_;
  if (!zerosPastEnd_ || zerosTaken_ > kMaxZerosPastEnd) Damaged("the compressed data ends early");
  padding_ = count_;
}

void TBitReader::Refill() {
  while (count_ <= 56) {
    if (next_ == end_ && left_ > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
      end_ = in_.Read(buffer_.data(), want);
      next_ = 0;
      left_ = end_ == 0 ? 0 : left_ - std::min<std::uint64_t>(left_, end_);
    }
    if (next_ < end_) {
      bits_ = (bits_ << 8) | buffer_[next_++];
    } else {
      bits_ <<= 8;
      padding_ += 8;
    }
    count_ += 8;
  }
}

}  // namespace codec
}  // namespace lzhdat
