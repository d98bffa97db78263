// The extended-header chain that follows a level-1 base header, as far as the
// conversion needs it: keeping the header CRC of a type-0x00 header right.
//
// Each extended header is a type byte, its data, and the 16-bit size of the
// next one (0 ends the chain); a size counts the whole extended header. The
// first size is the last two bytes of the base header. A type-0x00 header's
// first two data bytes hold the CRC-16 of the whole header (the base header
// and every extended header), computed with those two bytes taken as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/level1_header.h"
#include "support/stream/stream.h"

namespace lzhdat {

// CRC-16 as LHA uses it: reflected polynomial 0xA001, initial value 0.
std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* data, std::size_t count);

struct THeaderCrc {
  // Offsets of the CRC fields, counted from the end of the base header.
  std::vector<std::int32_t> fields;
  std::uint16_t value = 0;
};

// For a header just rewritten, with the stream positioned right after its
// base header in the source: the new header CRC and where it goes. No fields
// when the chain holds no type-0x00 header, or is malformed (a size below 3,
// running past iCompSize or past the end of the stream); such a chain stays
// as it stands. The stream is left where it was.
THeaderCrc ComputeHeaderCrc(TStream& stream, const TLevel1Header& header);

}  // namespace lzhdat
