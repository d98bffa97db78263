// A member in the one form the conversion writes, whatever header level it
// was read from: a level-1 base header, the extended headers that follow it,
// and where the member's data stands in the source.
//
//   written:  [base header][chain][prefix + dataSize bytes of the source]
//
// The readers (member_reader.h) fill it; WriteMember lays it out.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/level1_header.h"
#include "support/stream/stream.h"

namespace lzhdat {

// Unix times as the DOS dates and times of the local time zone, as archivers
// write them; a time before 1980 gives 1980-01-01 00:00:00. The zone's offset
// from UTC is asked of the C library (localtime, which looks at the zone's
// file on every call) once per quarter hour of UTC: zones change their offset
// only on the quarter hour.
class TDosClock {
 public:
  void Convert(std::uint32_t unixTime, std::int32_t& dosTime, std::int32_t& dosDate);

 private:
  std::int64_t quarter_ = -1;  // of the last call to localtime
  std::int64_t offset_ = 0;    // seconds east of UTC there
};

struct TMember {
  // Level 1; iCompSize counts chain, prefix and dataSize.
  TLevel1Header header;
  // Extended headers written with the base header, in one write.
  std::vector<std::uint8_t> chain;
  // Offsets in chain of the CRC fields that get the header CRC.
  std::vector<std::int32_t> crcFields;
  // Bytes of a level-1 member already read from the source that are copied
  // with its data, in the same chunks: a chain with no header CRC to keep.
  std::vector<std::uint8_t> prefix;
  // Bytes of the member still to come from the source, right where it stands.
  std::int32_t dataSize = 0;
  // A level-1 chain too long to hold: it is still in the source, and the
  // writer walks it there (dataSize then counts it too).
  bool chainInSource = false;
  // What the readers and the writer keep from member to member: room for a
  // header, and the time zone's offset from UTC.
  std::vector<std::uint8_t> scratch;
  TDosClock clock;
};

// Writes member to target: base header and chain (the header CRC in its
// fields) in one write, then prefix and dataSize bytes of source, moved in
// 4096-byte chunks counted from the end of the chain, each read in full before
// it is written. A target that would pass 2 GiB raises TStreamWriteException
// before anything of the member is written.
void WriteMember(TStream& source, TStream& target, TMember& member);

}  // namespace lzhdat
