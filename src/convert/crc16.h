// The CRC-16 of LHA headers and data: reflected polynomial 0xA001, initial
// value 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lzhdat {

// crc carried on over count more bytes; 0 to start.
std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* data, std::size_t count);

}  // namespace lzhdat
