// The extended-header chain that follows a level-1 base header, as far as the
// conversion needs it: keeping the header CRC of a type-0x00 header right.
//
// Each extended header is a type byte, its data, and the 16-bit size of the
// next one (0 ends the chain); a size counts the whole extended header. The
// first size is the last two bytes of the base header. A type-0x00 header's
// first two data bytes hold the CRC-16 of the whole header (the base header
// and every extended header), computed with those two bytes taken as 0.
//
//   chain:  [type][data ...][next size] [type][data ...][next size] ... 0
//   0x00:   [0x00][CRC lo][CRC hi][more data ...][next size]
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/level1_header.h"
#include "support/stream/stream.h"

namespace lzhdat {

// Member bytes are moved in chunks of this size, each read in full before it
// is written.
constexpr std::int32_t kCopyBufferSize = 4096;

// CRC-16 as LHA uses it: reflected polynomial 0xA001, initial value 0.
std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* data, std::size_t count);

// A type-0x00 header needs this many bytes to hold its CRC: type, CRC, next size.
constexpr std::int32_t kCrcHeaderMinimum = 5;

// Archivers write one type-0x00 header per member. A chain with more CRC
// fields than this is left as it stands, so that what the walk keeps stays
// small whatever a member holds.
constexpr std::size_t kMostCrcFields = 4096;

// The copy holds a level-1 chain in memory up to this length; a longer one is
// walked in the source as the in-place pass walks it.
constexpr std::int32_t kLongestHeldChain = 64 * 1024;

// What one walk over a chain found, for both passes to act on without walking
// it again.
struct THeaderChain {
  // Offsets from the chain's first byte of every 2-byte CRC field; empty when
  // the chain holds no type-0x00 header with room for one, or is malformed.
  std::vector<std::int32_t> crcFields;
  std::int32_t length = 0;  // bytes of the chain, when crcFields is not empty
  std::uint16_t crc = 0;    // the header CRC the rewritten header needs
};

// For a level-1 header just rewritten, with the stream right after its base
// header: reads the chain once, checking every size before it is used (3 or
// more, within iCompSize and the stream). A malformed chain, one with more
// than 4096 CRC fields, and the chain of any other level give no CRC field:
// they stay as they stand. The stream is left where it was.
THeaderChain ReadHeaderChain(TStream& stream, const TLevel1Header& header);

// For the copy, with the stream right after a level-1 base header: walks the
// chain by the same rules as ReadHeaderChain, reading it into bytes, and puts
// the offsets of its CRC fields into crcFields (none for a chain that gives
// none there). bytes holds what the walk read: the whole chain, or of a
// malformed one the extended headers before the fault, the stream just past
// them. A chain longer than kLongestHeldChain is not held: false, and the
// stream is left where it was.
bool HoldHeaderChain(TStream& stream, const TLevel1Header& header, std::vector<std::uint8_t>& bytes,
                     std::vector<std::int32_t>& crcFields);

// In place: writes the chain's CRC into its fields; chainStart is where the
// chain begins in the stream.
void StoreHeaderCrc(TStream& stream, std::int32_t chainStart, const THeaderChain& chain);

// Copies a member's iCompSize bytes from source to target, the chain's CRC in
// its fields; both streams end up just past them.
void CopyMemberWithCrc(TStream& source, TStream& target, const TLevel1Header& header, const THeaderChain& chain);

}  // namespace lzhdat
