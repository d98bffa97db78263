// TLevel1Header: one level-1 member header as the conversion writes it, the
// record whose name it lower-cases and whose checksum it recomputes. Its
// fields stand in the archive as the map of header_layout.h draws them.
//
// A well-formed header has iHeaderSize = 25 + n for a name of n bytes, and no
// tail. Other archivers write padding or extensions there; the tail keeps
// those bytes as read so that the checksum sums the header's real bytes and
// the member stays aligned.
//
// Members of levels 0, 2 and 3 are read by their own readers (member_reader.h)
// into this same record, which then describes the level-1 header they become.
#pragma once

#include <cstdint>
#include <vector>

#include "support/stream/stream.h"
#include "support/text/exception.h"
#include "support/text/string.h"

namespace lzhdat {

// A header of level 4 or more: no layout is known for it, so nothing of it may
// be read.
class TUnsupportedLevelException final : public TException {
 public:
  explicit TUnsupportedLevelException(std::int32_t level) : level_(level) {}
  String ToString() const override;
  std::int32_t Level() const { return level_; }

 private:
  std::int32_t level_;
};

struct TLevel1Header {
  std::int32_t iHeaderSize = 0;      // 8-bit
  std::int32_t iHeaderChecksum = 0;  // 8-bit
  String cCompression;               // 5 code units
  std::int32_t iCompSize = 0;        // 32-bit signed
  std::int32_t iOrigSize = 0;        // 32-bit signed
  std::int32_t iModTime = 0;         // 16-bit
  std::int32_t iModDate = 0;         // 16-bit
  std::int32_t bAttributes = 0;      // 8-bit
  std::int32_t bHeaderLevel = 0;     // 8-bit
  std::int32_t iLen = 0;             // 8-bit
  String cFileName;
  std::int32_t iCRC16 = 0;           // 16-bit
  std::int32_t bOSID = 0;            // 8-bit
  std::int32_t iExtSize = 0;         // 16-bit
  std::vector<std::uint8_t> tailBytes;

  // The fields of a level-1 base header from its bytes, as ReadLevel1Header
  // (member_reader.h) has read them: FixedLength() bytes at least, and
  // whatever more iHeaderSize counts as the tail.
  static TLevel1Header FromBytes(const std::uint8_t* bytes, std::int32_t count);
  // The same into this header, keeping the room its strings and tail have.
  void AssignFromBytes(const std::uint8_t* bytes, std::int32_t count);

  // The fixed fields and the tail in one write.
  void WriteToStream(TStream& stream) const;

  // Sum mod 256 of bytes 2 .. iHeaderSize + 1 of the header as written. Raises
  // TStreamWriteException when iHeaderSize is too small to hold the header.
  void UpdateChecksum();

  // UpdateChecksum for a header that AssignFromBytes filled from the count
  // bytes at read, of which only the name's units may have changed since:
  // the bytes around the name are summed as read. A header of another length
  // than count is summed field by field.
  void UpdateChecksumFromRead(const std::uint8_t* read, std::size_t count);

  // The bytes WriteToStream writes (same failure as above).
  std::vector<std::uint8_t> Serialize() const;

  // The bytes WriteToStream writes into out, which has room for
  // SerializedLength() of them; returns their number.
  std::int32_t SerializeTo(std::uint8_t* out) const;
  std::int32_t SerializedLength() const;

  // Where the fixed fields end: 27 + length of cFileName.
  std::int32_t FixedLength() const;

  // The size of the first extended header: the last two bytes of the base
  // header, which are those of the tail when there is one.
  std::int32_t FirstExtendedSize() const;
};

}  // namespace lzhdat
