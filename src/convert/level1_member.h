// TMember: a member in the one form the conversion writes, whatever header
// level it was read from: a level-1 base header, the extended headers that
// follow it, and where the member's data stands in the source. The readers
// (member_reader.h) fill it; TMemberWriter, the one writer, lays it out:
//
//   written:  [base header][extended headers][dataSize bytes of the source]
#pragma once

#include <cstdint>
#include <vector>

#include "convert/level1_header.h"
#include "support/stream/stream.h"

namespace lzhdat {

// Member bytes are moved in chunks of this size, each read in full before it
// is written.
constexpr std::int32_t kCopyBufferSize = 4096;

// Where a member's extended headers are when it is written.
enum class TChainPlace {
  // In chain, written with the base header in one write, the header CRC in
  // its CRC fields: built from another level, or a level-1 chain with a
  // header CRC to keep.
  kWithHeader,
  // In chain, a level-1 chain as read with no header CRC to keep: it goes
  // out as the member's bytes stand, in the same chunks as its data.
  kWithData,
  // Too long to hold: still in the source, where the writer walks it, and
  // counted in dataSize.
  kInSource,
};

struct TMember {
  // Level 1; iCompSize counts the extended headers and the data.
  TLevel1Header header;
  // Of a level-1 member, its base header as read, tail included; else empty.
  std::vector<std::uint8_t> baseRead;
  std::vector<std::uint8_t> chain;
  // Offsets in chain of the CRC fields that get the header CRC.
  std::vector<std::int32_t> crcFields;
  TChainPlace place = TChainPlace::kWithHeader;
  // The chain walked to its last header; a level-1 chain as read may be
  // malformed, and then where the member's data starts is not known.
  bool chainWhole = true;
  // Bytes of the member still to come from the source, right where it stands.
  std::int32_t dataSize = 0;
};

class TMemberWriter {
 public:
  // Writes member to target: base header and a chain kWithHeader in one
  // write, then the rest in 4096-byte chunks counted from the end of what
  // went with the header, each read in full before it is written; a member
  // of 64 KiB or less that the source holds whole goes out in that one write.
  // A target that would pass 2 GiB raises TStreamLimitException before
  // anything of the member is written.
  void Write(TStream& source, TStream& target, const TMember& member);

  // In place: writes the base header of a level-1 member read at offset over
  // the one read there, and the header CRC into the fields of its chain. The
  // stream stands where TMemberReader::Read left it, and of the header only
  // the name's letter case and the checksum have changed since.
  void WriteInPlace(TStream& archive, std::int32_t offset, const TMember& member);

 private:
  // Lays out base header and a chain kWithHeader, the header CRC in its
  // fields, followed by room for extra bytes; returns the head's length.
  std::size_t LayOutHead(const TMember& member, std::size_t extra);

  std::vector<std::uint8_t> block_;
  std::vector<TPatch> patches_;  // kept from member to member: no allocation each
};

}  // namespace lzhdat
