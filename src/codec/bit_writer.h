// Bits out, most significant bit of each byte first, in pieces to a sink.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/codec.h"

namespace lzhdat {
namespace codec {

class TBitWriter {
 public:
  explicit TBitWriter(TByteSink& out);

  // The low count bits of value (count 0 to 31), highest first.
  void Write(std::uint32_t value, unsigned count) {
    TRun run(*this);
    run.Write(value, count);
  }
  // Readers that look ahead count bits from here must find them in the
  // stream; NeedsMet tells whether they all lie within the last byte.
  void NeedAhead(unsigned count) {
    const std::uint64_t end = total_ + count;
    if (end > needed_) needed_ = end;
  }
  bool NeedsMet() const { return needed_ <= (BitsHeldTotal() + 7) / 8 * 8; }
  // A trial: from Mark on, bytes are held and needs counted afresh; then Keep
  // what was written, or Undo back to the mark. One trial at a time.
  void Mark();
  void Keep();
  void Undo();
  // Many writes in a row, the writer's state kept in the run, a local, and
  // given back when the run ends; the writer is not used meanwhile.
  class TRun {
   public:
    explicit TRun(TBitWriter& w)
        : w_(w), buffer_(w.buffer_.data()), size_(w.size_), room_(w.room_), bits_(w.bits_), count_(w.count_),
          total_(w.total_), needed_(w.needed_) {}
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;
    ~TRun() { Give(); }
    void Write(std::uint32_t value, unsigned count) { WriteLong(value, count); }
    // The same for count 0 to 56: two codes at once.
    void WriteLong(std::uint64_t value, unsigned count) {
      bits_ = (bits_ << count) | (value & ((std::uint64_t{1} << count) - 1u));
      count_ += count;
      total_ += count;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && defined(__GNUC__)
      // The whole bytes out at every write, eight stored, no branch: fewer
      // mispredictions than a word now and then. count_ stays below 8.
      const std::uint64_t top = __builtin_bswap64(bits_ << (63 - count_) << 1);
      std::memcpy(buffer_ + size_, &top, 8);
      size_ += count_ >> 3;
      count_ &= 7u;
#else
      while (count_ >= 8) {
        count_ -= 8;
        buffer_[size_++] = static_cast<std::uint8_t>(bits_ >> count_);
      }
#endif
      if (size_ >= room_) {
        Give();
        w_.MakeRoom();
        buffer_ = w_.buffer_.data();
        size_ = w_.size_;
        room_ = w_.room_;
      }
    }
    void NeedAhead(unsigned count) {
      const std::uint64_t end = total_ + count;
      if (end > needed_) needed_ = end;
    }

   private:
    void Give() {
      w_.size_ = size_;
      w_.bits_ = bits_;
      w_.count_ = count_;
      w_.total_ = total_;
      w_.needed_ = needed_;
    }
    TBitWriter& w_;
    std::uint8_t* buffer_;
    std::size_t size_;
    std::size_t room_;
    std::uint64_t bits_;
    unsigned count_;
    std::uint64_t total_;
    std::uint64_t needed_;
  };

  // Completes the last byte with zeros and gives every byte to the sink.
  void Finish();
  // Bytes given to the sink so far, and bits still held.
  std::uint64_t Written() const { return written_; }
  std::uint64_t BitsHeld() const { return total_ - written_ * 8u; }
  std::uint64_t BitsHeldTotal() const { return total_; }

 private:
  static constexpr std::size_t kFlushAt = 16 * 1024;
  void Flush();
  // Flushes, or in a trial makes the buffer larger.
  void MakeRoom();

  struct TMark {
    std::size_t size;
    std::uint64_t bits;
    unsigned count;
    std::uint64_t total;
    std::uint64_t needed;
  };

  TByteSink& out_;
  std::vector<std::uint8_t> buffer_;  // size_ bytes used, eight bytes' room past room_
  std::size_t size_ = 0;
  std::size_t room_ = kFlushAt;
  bool marked_ = false;
  TMark mark_{};
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  std::uint64_t total_ = 0;  // bits written from the start
  std::uint64_t written_ = 0;
  std::uint64_t needed_ = 0;  // in bits from the start
};

}  // namespace codec
}  // namespace lzhdat
