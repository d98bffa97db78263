// The CRC-16, eight bytes a step by eight tables, one table lookup a byte for
// the rest.
#include <array>

#include "codec/codec.h"

namespace lzhdat {
namespace codec {
namespace {

using TCrcTables = std::array<std::array<std::uint16_t, 256>, 8>;

// Table k: the CRC of a byte followed by k zero bytes.
constexpr TCrcTables MakeCrcTables() {
  TCrcTables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
    tables[0][i] = static_cast<std::uint16_t>(crc);
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint16_t prev = tables[k - 1][i];
      tables[k][i] = static_cast<std::uint16_t>((prev >> 8) ^ tables[0][prev & 0xFFu]);
    }
  }
  return tables;
}

constexpr TCrcTables kCrcTables = MakeCrcTables();

}  // namespace

std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* data, std::size_t count) {
  const auto& t = kCrcTables;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const std::uint32_t x = crc ^ (std::uint32_t{data[i]} | (std::uint32_t{data[i + 1]} << 8));
    crc = static_cast<std::uint16_t>(t[7][x & 0xFFu] ^ t[6][x >> 8] ^ t[5][data[i + 2]] ^ t[4][data[i + 3]] ^
                                     t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^
                                     t[0][data[i + 7]]);
  }
  for (; i < count; ++i) crc = static_cast<std::uint16_t>(t[0][(crc ^ data[i]) & 0xFFu] ^ (crc >> 8));
  return crc;
}

}  // namespace codec
}  // namespace lzhdat
