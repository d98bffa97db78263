// The members of an LHA archive held in memory, for the codec's tests and
// tools: just enough of levels 0, 1 and 2 to find each member's method,
// sizes, data CRC and compressed bytes.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace lzhdat {
namespace test {

struct CodecMember {
  std::string name;
  std::string method;  // "-lh5-"
  std::uint64_t originalSize = 0;
  std::uint16_t crc = 0;
  const std::uint8_t* data = nullptr;
  std::size_t compressedSize = 0;
  std::size_t available = 0;  // less than compressedSize where the archive is cut short
};

inline std::uint32_t LittleEndian(const std::uint8_t* p, int count) {
  std::uint32_t v = 0;
  for (int i = count - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The members point into archive, which must outlive them. Stops at the end marker, at a level it does not know, or where a header
// would run past the end.
inline std::vector<CodecMember> CodecMembers(const std::vector<std::uint8_t>& archive) {
  std::vector<CodecMember> members;
  std::size_t at = 0;
  while (at + 24 <= archive.size() && archive[at] != 0) {
    const std::uint8_t* h = archive.data() + at;
    CodecMember m;
    m.method.assign(reinterpret_cast<const char*>(h + 2), 5);
    std::size_t compressed = LittleEndian(h + 7, 4);
    m.originalSize = LittleEndian(h + 11, 4);
    std::size_t data = 0;
    const int level = h[20];
    if (level == 0 || level == 1) {
      const std::size_t nameLength = h[21];
      if (at + 24 + nameLength > archive.size()) break;
      m.name.assign(reinterpret_cast<const char*>(h + 22), nameLength);
      m.crc = static_cast<std::uint16_t>(LittleEndian(h + 22 + nameLength, 2));
      data = at + 2 + h[0];
      if (level == 1) {
        // The extended headers count in the compressed size.
        std::size_t next = LittleEndian(h + h[0], 2);
        while (next != 0 && data + next <= archive.size() && next <= compressed) {
          data += next;
          compressed -= next;
          next = LittleEndian(archive.data() + data - 2, 2);
        }
      }
    } else if (level == 2) {
      m.crc = static_cast<std::uint16_t>(LittleEndian(h + 21, 2));
      data = at + LittleEndian(h, 2);
    } else {
      break;
    }
    if (data > archive.size()) break;
    m.data = archive.data() + data;
    m.compressedSize = compressed;
    m.available = std::min(compressed, archive.size() - data);
    members.push_back(m);
    at = data + compressed;
  }
  return members;
}

// Bytes from memory, in pieces of at most piece bytes.
class MemorySource final : public codec::TByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size, std::size_t piece = 1 << 20)
      : data_(data), size_(size), piece_(piece) {}
  std::size_t Read(std::uint8_t* buf, std::size_t count) override {
    std::size_t n = count < size_ - at_ ? count : size_ - at_;
    if (n > piece_) n = piece_;
    for (std::size_t i = 0; i < n; ++i) buf[i] = data_[at_ + i];
    at_ += n;
    return n;
  }
  std::size_t Taken() const { return at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

class MemorySink final : public codec::TByteSink {
 public:
  void Write(const std::uint8_t* data, std::size_t count) override { bytes.insert(bytes.end(), data, data + count); }
  std::vector<std::uint8_t> bytes;
};

}  // namespace test
}  // namespace lzhdat
