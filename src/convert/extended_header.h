// The one walk over a chain of extended headers, for every level that has
// them (the layout is drawn in header_layout.h): each size checked before its
// header is read, what a caller does with each header a small visitor. Level 1
// walks it in the source as it stands, levels 2 and 3 as they convert it.
//
// Beside it, the walk over a level-1 chain in the source that finds its
// header CRC: the CRC-16 of the whole header, base and every extended header,
// computed with the CRC fields of its type-0x00 headers taken as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/header_layout.h"
#include "convert/level1_header.h"
#include "support/stream/stream.h"

namespace lzhdat {

// A type-0x00 header needs this many bytes to hold its CRC: type, CRC, next
// size, in level-1 form.
constexpr std::int32_t kCrcHeaderMinimum = 5;

// True for an extended header of type and size that holds a header CRC.
inline bool HoldsHeaderCrc(std::uint8_t type, std::int32_t size) {
  return type == kExtHeaderCrc && size >= kCrcHeaderMinimum;
}

// Archivers write one type-0x00 header per member. A chain with more CRC
// fields than this keeps the values it has, so that what a walk keeps stays
// small whatever a member holds.
constexpr std::size_t kMostCrcFields = 4096;

// What a caller does with the extended headers of one walk. Offsets count
// from the chain's first byte; sizes count a whole header, next size included.
class TExtendedHeaderVisitor {
 public:
  // Where the header of size bytes at offset at is to be read: room for all
  // of it, or null to stop the walk before it is read.
  virtual std::uint8_t* Room(std::int64_t at, std::int32_t size) = 0;
  // That header, now read into the room.
  virtual void Visit(std::int64_t at, std::uint8_t* header, std::int32_t size) = 0;

 protected:
  ~TExtendedHeaderVisitor() = default;
};

enum class TChainEnd {
  kComplete,  // a size of 0
  kStopped,   // the visitor gave no room
  kBadSize,   // a size below 1 + width, or past the room of the chain
};

struct TChainWalk {
  TChainEnd end = TChainEnd::kComplete;
  std::int64_t length = 0;  // bytes of the headers read
};

// Reads the chain at the stream, whose first header is firstSize bytes and
// whose size fields are width bytes (2, or 4 in level 3), within room bytes.
// The stream is left just past the headers read.
TChainWalk WalkExtendedHeaders(TStream& stream, std::int32_t width, std::int64_t firstSize, std::int64_t room,
                               TExtendedHeaderVisitor& visitor);

// The bytes the chain of a level-1 header at the stream may take: iCompSize
// as far as the stream holds them; 0 where the stream cannot tell.
std::int64_t Level1ChainRoom(TStream& stream, const TLevel1Header& header);

// Of a level-1 chain, what the rewritten header needs.
struct THeaderChain {
  // Offsets from the chain's first byte of every CRC field; empty when the
  // chain holds no type-0x00 header with room for one, or is malformed.
  std::vector<std::int32_t> crcFields;
  std::int32_t length = 0;  // bytes of the chain, when crcFields is not empty
  std::uint16_t crc = 0;    // the header CRC that header needs
};

// For header, just converted, with the stream where its chain starts: walks
// the chain there and leaves the stream where it was. A malformed chain, or
// one with more than kMostCrcFields CRC fields, gives no CRC field.
THeaderChain FindHeaderCrc(TStream& stream, const TLevel1Header& header);

}  // namespace lzhdat
