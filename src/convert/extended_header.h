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

#include "convert/level1_header.h"
#include "support/stream/stream.h"

namespace lzhdat {

// Member bytes are moved in chunks of this size, each read in full before it
// is written.
constexpr std::int32_t kCopyBufferSize = 4096;

// CRC-16 as LHA uses it: reflected polynomial 0xA001, initial value 0.
std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* data, std::size_t count);

struct THeaderCrc {
  // The chain is well formed and holds a type-0x00 header with room for a CRC.
  bool present = false;
  std::uint16_t value = 0;
};

// For a header just rewritten, with the stream right after its base header
// in the source: the header CRC it needs now. Not present when the chain holds
// no type-0x00 header or is malformed (a size below 3, or running past
// iCompSize or past the end of the stream); such a chain stays as it stands.
// The stream is left where it was.
THeaderCrc ComputeHeaderCrc(TStream& stream, const TLevel1Header& header);

// In place: stores crc into every type-0x00 header of the chain that starts at
// the stream's position, a chain that ComputeHeaderCrc found well formed.
void StoreHeaderCrc(TStream& stream, const TLevel1Header& header, std::uint16_t crc);

// Copies that chain from source to target with crc stored in every type-0x00
// header; both streams end up just past it. Returns the chain's length.
std::int32_t CopyChainWithCrc(TStream& source, TStream& target, const TLevel1Header& header, std::uint16_t crc);

}  // namespace lzhdat
