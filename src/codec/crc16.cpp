// The CRC-16, sixteen bytes a step by sixteen tables, one table lookup a byte
// for the rest.
#include <array>

#include "codec/codec.h"

namespace lzhdat {
namespace codec {
namespace {

using TCrcTables = std::array<std::array<std::uint16_t, 256>, 16>;

// Table k: the CRC of a byte followed by k zero bytes.
constexpr TCrcTables MakeCrcTables() {
  TCrcTables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
    tables[0][i] = static_cast<std::uint16_t>(crc);
  }
  for (std::size_t k = 1; k < 16; ++k) {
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
  for (; i + 16 <= count; i += 16) {
    const std::uint8_t* d = data + i;
    const std::uint32_t x = crc ^ (std::uint32_t{d[0]} | (std::uint32_t{d[1]} << 8));
    crc = static_cast<std::uint16_t>(t[15][x & 0xFFu] ^ t[14][x >> 8] ^ t[13][d[2]] ^ t[12][d[3]] ^ t[11][d[4]] ^
                                     t[10][d[5]] ^ t[9][d[6]] ^ t[8][d[7]] ^ t[7][d[8]] ^ t[6][d[9]] ^
                                     t[5][d[10]] ^ t[4][d[11]] ^ t[3][d[12]] ^ t[2][d[13]] ^ t[1][d[14]] ^
                                     t[0][d[15]]);
  }
  for (; i < count; ++i) crc = static_cast<std::uint16_t>(t[0][(crc ^ data[i]) & 0xFFu] ^ (crc >> 8));
  return crc;
}

}  // namespace codec
}  // namespace lzhdat
