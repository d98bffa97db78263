#include "convert/extended_header.h"

#include <algorithm>
#include <array>

namespace lzhdat {
namespace {

constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

// Smallest type-0x00 header that has room for its CRC: type, CRC, next size.
constexpr std::int32_t kCrcHeaderMinimum = 5;

}  // namespace

std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    crc = static_cast<std::uint16_t>(kCrcTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8));
  }
  return crc;
}

namespace {

// Walks the chain from the stream's position; false when it is malformed.
// fields receives the CRC field offsets, length the chain's whole length.
bool WalkChain(TStream& stream, std::int32_t start, std::int32_t next, std::int64_t limit,
               std::vector<std::int32_t>& fields, std::int64_t& length) {
  length = 0;
  while (next != 0) {
    if (next < 3 || length + next > limit) return false;
    const auto at = static_cast<std::int32_t>(start + length);
    stream.Seek(at);
    const std::int32_t type = stream.ReadByte();
    if (type == 0x00 && next >= kCrcHeaderMinimum) fields.push_back(static_cast<std::int32_t>(length + 1));
    stream.Seek(at + next - 2);
    length += next;
    next = stream.ReadShort();
  }
  return true;
}

}  // namespace

THeaderCrc ComputeHeaderCrc(TStream& stream, const TLevel1Header& header) {
  THeaderCrc result;
  const std::int32_t start = stream.Pos();
  if (start < 0 || header.iCompSize <= 0) return result;
  const std::vector<std::uint8_t> base = header.Serialize();
  const std::int32_t first = base[base.size() - 2] | (base[base.size() - 1] << 8);
  if (first == 0) return result;

  const std::int64_t limit = std::min<std::int64_t>(header.iCompSize, std::int64_t{stream.Size()} - start);
  std::vector<std::int32_t> fields;
  std::int64_t length = 0;
  if (WalkChain(stream, start, first, limit, fields, length) && !fields.empty()) {
    std::uint16_t crc = UpdateCrc16(0, base.data(), base.size());
    std::vector<std::uint8_t> chunk(4096);
    stream.Seek(start);
    for (std::int64_t done = 0; done < length;) {
      const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(length - done, 4096));
      stream.ReadBytes(chunk.data(), n);
      for (const std::int32_t field : fields) {
        for (std::int64_t k = field; k < field + 2; ++k) {
          if (k >= done && k < done + n) chunk[static_cast<std::size_t>(k - done)] = 0;
        }
      }
      crc = UpdateCrc16(crc, chunk.data(), static_cast<std::size_t>(n));
      done += n;
    }
    result.fields = std::move(fields);
    result.value = crc;
  }
  stream.Seek(start);
  return result;
}

}  // namespace lzhdat
