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

bool HoldsCrc(std::int32_t type, std::int32_t size) { return type == 0x00 && size >= kCrcHeaderMinimum; }

// The size of the first extended header: the last two bytes of the base
// header, which are those of its tail when it has one.
std::int32_t FirstSize(const TLevel1Header& header) {
  const std::vector<std::uint8_t>& tail = header.tailBytes;
  if (tail.size() >= 2) return tail[tail.size() - 2] | (tail.back() << 8);
  if (tail.size() == 1) return ((header.iExtSize >> 8) & 0xFF) | (tail[0] << 8);
  return header.iExtSize & 0xFFFF;
}

// The one rule both walks apply before reading the next extended header: a
// size of 3 or more, inside the member and the stream, and no more CRC fields
// than a chain is allowed.
bool NextSizeFits(std::int32_t next, std::int64_t length, std::int64_t limit, std::size_t crcFields) {
  return next >= 3 && length + next <= limit && crcFields <= kMostCrcFields;
}

}  // namespace

std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    crc = static_cast<std::uint16_t>(kCrcTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8));
  }
  return crc;
}

THeaderChain ReadHeaderChain(TStream& stream, const TLevel1Header& header) {
  THeaderChain chain;
  const std::int32_t start = stream.Pos();
  if (header.bHeaderLevel != 1 || start < 0 || header.iCompSize <= 0) return chain;
  std::int32_t next = FirstSize(header);
  if (next == 0) return chain;

  // Check each size before reading that header, and sum every byte on the
  // way, the CRC fields as zeros.
  const std::int64_t limit = std::min<std::int64_t>(header.iCompSize, std::int64_t{stream.Size()} - start);
  const std::vector<std::uint8_t> base = header.Serialize();
  std::uint16_t crc = UpdateCrc16(0, base.data(), base.size());
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(kCopyBufferSize));
  std::vector<std::int32_t> fields;
  std::int64_t length = 0;
  bool well_formed = true;
  while (next != 0) {
    if (!NextSizeFits(next, length, limit, fields.size())) {
      well_formed = false;
      break;
    }
    const std::int32_t size = next;
    std::uint8_t tail[2] = {0, 0};  // the last two bytes: the next size
    for (std::int32_t done = 0; done < size;) {
      const std::int32_t n = std::min(size - done, kCopyBufferSize);
      stream.ReadBytes(chunk.data(), n);
      if (done == 0 && HoldsCrc(chunk[0], size)) {
        fields.push_back(static_cast<std::int32_t>(length) + 1);
        chunk[1] = chunk[2] = 0;
      }
      for (std::int32_t k = std::max(done, size - 2); k < done + n; ++k) tail[k - (size - 2)] = chunk[static_cast<std::size_t>(k - done)];
      crc = UpdateCrc16(crc, chunk.data(), static_cast<std::size_t>(n));
      done += n;
    }
    length += size;
    next = tail[0] | (tail[1] << 8);
  }
  SeekExactly(stream, start);
  if (well_formed && !fields.empty() && fields.size() <= kMostCrcFields) {
    chain.crcFields = std::move(fields);
    chain.length = static_cast<std::int32_t>(length);
    chain.crc = crc;
  }
  return chain;
}

bool HoldHeaderChain(TStream& stream, const TLevel1Header& header, std::vector<std::uint8_t>& bytes,
                     std::vector<std::int32_t>& crcFields) {
  bytes.clear();
  crcFields.clear();
  const std::int32_t start = stream.Pos();
  if (header.bHeaderLevel != 1 || start < 0 || header.iCompSize <= 0) return true;
  std::int32_t next = FirstSize(header);
  if (next == 0) return true;

  const std::int64_t limit = std::min<std::int64_t>(header.iCompSize, std::int64_t{stream.Size()} - start);
  std::int64_t length = 0;
  bool well_formed = true;
  while (next != 0) {
    if (!NextSizeFits(next, length, limit, crcFields.size())) {
      well_formed = false;
      break;
    }
    if (length + next > kLongestHeldChain) {
      SeekExactly(stream, start);
      bytes.clear();
      crcFields.clear();
      return false;
    }
    const auto at = static_cast<std::size_t>(length);
    bytes.resize(at + static_cast<std::size_t>(next));
    stream.ReadBytes(bytes.data() + at, next);
    if (HoldsCrc(bytes[at], next)) crcFields.push_back(static_cast<std::int32_t>(length) + 1);
    length += next;
    next = bytes[bytes.size() - 2] | (bytes.back() << 8);
  }
  if (!well_formed || crcFields.size() > kMostCrcFields) crcFields.clear();
  return true;
}

void StoreHeaderCrc(TStream& stream, std::int32_t chainStart, const THeaderChain& chain) {
  for (const std::int32_t field : chain.crcFields) {
    SeekExactly(stream, chainStart + field);
    stream.WriteShort(chain.crc);
  }
}

void CopyMemberWithCrc(TStream& source, TStream& target, const TLevel1Header& header, const THeaderChain& chain) {
  std::int32_t done = 0;
  for (const std::int32_t field : chain.crcFields) {
    CopyStreamBytes(source, target, field - done, kCopyBufferSize);
    source.ReadShort();
    target.WriteShort(chain.crc);
    done = field + 2;
  }
  // The data's chunks count from the end of the chain.
  CopyStreamBytes(source, target, chain.length - done, kCopyBufferSize);
  CopyStreamBytes(source, target, header.iCompSize - chain.length, kCopyBufferSize);
}

}  // namespace lzhdat
