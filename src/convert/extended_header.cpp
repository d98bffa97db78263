#include "convert/extended_header.h"

#include <algorithm>
#include <array>
#include <vector>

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

// Smallest type-0x00 header with room for its CRC: type, CRC, next size.
constexpr std::int32_t kCrcHeaderMinimum = 5;
constexpr std::int32_t kChunk = 4096;

bool HoldsCrc(std::int32_t type, std::int32_t size) { return type == 0x00 && size >= kCrcHeaderMinimum; }

// The size of the first extended header: the last two bytes of the base
// header, which are those of its tail when it has one.
std::int32_t FirstSize(const TLevel1Header& header) {
  const String& tail = header.bTail;
  const auto low = [](char16_t unit) { return static_cast<std::int32_t>(unit & 0xFFu); };
  if (tail.size() >= 2) return low(tail[tail.size() - 2]) | (low(tail.back()) << 8);
  if (tail.size() == 1) return ((header.iExtSize >> 8) & 0xFF) | (low(tail[0]) << 8);
  return header.iExtSize & 0xFFFF;
}

}  // namespace

std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    crc = static_cast<std::uint16_t>(kCrcTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8));
  }
  return crc;
}

THeaderCrc ComputeHeaderCrc(TStream& stream, const TLevel1Header& header) {
  THeaderCrc result;
  const std::int32_t start = stream.Pos();
  if (start < 0 || header.iCompSize <= 0) return result;
  std::int32_t next = FirstSize(header);
  if (next == 0) return result;
  const std::vector<std::uint8_t> base = header.Serialize();

  // One pass over the chain: check each size before reading that header, and
  // sum every byte as it goes, the CRC fields as zeros.
  const std::int64_t limit = std::min<std::int64_t>(header.iCompSize, std::int64_t{stream.Size()} - start);
  std::uint16_t crc = UpdateCrc16(0, base.data(), base.size());
  std::vector<std::uint8_t> chunk(kChunk);
  std::int64_t length = 0;
  bool holds_crc = false;
  bool well_formed = true;
  while (next != 0) {
    if (next < 3 || length + next > limit) {
      well_formed = false;
      break;
    }
    const std::int32_t size = next;
    bool zero_crc = false;
    std::uint8_t tail[2] = {0, 0};  // the last two bytes: the next size
    for (std::int32_t done = 0; done < size;) {
      const std::int32_t n = std::min(size - done, kChunk);
      stream.ReadBytes(chunk.data(), n);
      if (done == 0) {
        zero_crc = HoldsCrc(chunk[0], size);
        if (zero_crc) chunk[1] = chunk[2] = 0;
      }
      for (std::int32_t k = std::max(done, size - 2); k < done + n; ++k) tail[k - (size - 2)] = chunk[static_cast<std::size_t>(k - done)];
      crc = UpdateCrc16(crc, chunk.data(), static_cast<std::size_t>(n));
      done += n;
    }
    holds_crc = holds_crc || zero_crc;
    length += size;
    next = tail[0] | (tail[1] << 8);
  }
  stream.Seek(start);
  result.present = well_formed && holds_crc;
  result.value = result.present ? crc : 0;
  return result;
}

void StoreHeaderCrc(TStream& stream, const TLevel1Header& header, std::uint16_t crc) {
  std::int32_t at = stream.Pos();
  std::int32_t next = FirstSize(header);
  while (next != 0) {
    stream.Seek(at);
    if (HoldsCrc(stream.ReadByte(), next)) {
      stream.Seek(at + 1);
      stream.WriteShort(crc);
    }
    stream.Seek(at + next - 2);
    at += next;
    next = stream.ReadShort();
  }
}

std::int32_t CopyChainWithCrc(TStream& source, TStream& target, const TLevel1Header& header, std::uint16_t crc) {
  std::int32_t length = 0;
  std::int32_t next = FirstSize(header);
  while (next != 0) {
    const std::int32_t type = source.ReadByte();
    target.WriteByte(type);
    std::int32_t body = next - 3;  // between the type byte and the next size
    if (HoldsCrc(type, next)) {
      source.ReadShort();
      target.WriteShort(crc);
      body -= 2;
    }
    CopyStreamBytes(source, target, body, kCopyBufferSize);
    length += next;
    next = source.ReadShort();
    target.WriteShort(next);
  }
  return length;
}

}  // namespace lzhdat
