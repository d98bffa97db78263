// Stream helpers for the unit tests: typed fields the tool never needs, and
// a stream over a fixed block that never grows (a target that fills up).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/stream/stream.h"

namespace lzhdat {
namespace test {

inline std::int32_t ReadByteFrom(TStream& stream) {
  std::uint8_t b = 0;
  stream.ReadBytes(&b, 1);
  return b;
}

inline std::int32_t ReadIntFrom(TStream& stream) {
  std::uint8_t b[4];
  stream.ReadBytes(b, 4);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                   (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
}

inline void WriteIntTo(TStream& stream, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  stream.WriteBytes(b, 4);
}

// One byte per code unit, its low 8 bits.
inline void WriteText(TStream& stream, const String& text) {
  std::string bytes;
  for (const char16_t unit : text) bytes += static_cast<char>(unit & 0xFF);
  stream.WriteBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::int32_t>(bytes.size()));
}

inline String ReadText(TStream& stream, std::int32_t n) {
  std::string bytes(static_cast<std::size_t>(n), '\0');
  stream.ReadBytes(reinterpret_cast<std::uint8_t*>(&bytes[0]), n);
  String text;
  for (const char byte : bytes) text += static_cast<char16_t>(static_cast<unsigned char>(byte));
  return text;
}

inline bool AtEnd(TStream& stream) { return stream.Pos() == stream.Size(); }

// A window on a block the caller keeps alive: reads stop at its end, writes
// there too or, as under a file-size limit, at writeLimit.
class FixedStream final : public TStream {
 public:
  FixedStream(std::uint8_t* block, std::int32_t size, std::int32_t writeLimit = -1)
      : block_(block), size_(size), writeLimit_(writeLimit < 0 ? size : writeLimit) {}
  std::int32_t Pos() override { return pos_; }
  std::int32_t Size() override { return size_; }
  std::int32_t Seek(std::int32_t pos) override { return pos_ = std::clamp(pos, 0, size_); }
  std::int32_t Read(std::uint8_t* buf, std::int32_t count) override { return Move(buf, nullptr, count); }
  std::int32_t Write(const std::uint8_t* buf, std::int32_t count) override { return Move(nullptr, buf, count); }

 private:
  std::int32_t Move(std::uint8_t* to, const std::uint8_t* from, std::int32_t count) {
    const std::int32_t end = from != nullptr ? writeLimit_ : size_;
    const std::int32_t n = std::max(0, std::min(count, end - pos_));
    if (n > 0 && to != nullptr) std::memcpy(to, block_ + pos_, static_cast<std::size_t>(n));
    if (n > 0 && from != nullptr) std::memcpy(block_ + pos_, from, static_cast<std::size_t>(n));
    pos_ += n;
    return n;
  }
  std::uint8_t* block_;
  std::int32_t size_;
  std::int32_t writeLimit_;
  std::int32_t pos_ = 0;
};

}  // namespace test
}  // namespace lzhdat
