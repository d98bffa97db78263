// One member header of an LHA archive with level-1 headers.
//
// The base header as it stands in the archive, for a stored name of n bytes
// (multi-byte fields little-endian):
//
//   offset  size  field
//   0       1     iHeaderSize      bytes after the first two; 0 marks the end
//   1       1     iHeaderChecksum  sum mod 256 of bytes 2 .. iHeaderSize + 1
//   2       5     cCompression     method id, such as "-lh5-"
//   7       4     iCompSize        extended headers + compressed data
//   11      4     iOrigSize
//   15      2     iModTime
//   17      2     iModDate
//   19      1     bAttributes
//   20      1     bHeaderLevel
//   21      1     iLen             name length in bytes
//   22      n     cFileName
//   22+n    2     iCRC16
//   24+n    1     bOSID
//   25+n    2     iExtSize         size of the first extended header
//   27+n    k     tailBytes        what stands before iHeaderSize + 2, if more
//
// A well-formed header has iHeaderSize = 25 + n and no tail. Other archivers
// write padding or extensions there; the tail keeps those bytes as read so that
// the checksum sums the header's real bytes and the member stays aligned.
//
// Levels 0 and 1 share the bytes up to the name; a level-0 header ends after
// iCRC16 with an optional extension of its own, which the same fields and the
// tail carry over as they stand. Every level keeps the method at offset 2 and
// the level at offset 20, so a header of another level (or bytes that are no
// header at all) is recognised there, before anything else of it is read.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/stream/stream.h"
#include "support/text/exception.h"
#include "support/text/string.h"

namespace lzhdat {

// A header of level 2 or more: its layout is not this one, so nothing of it may
// be read as if it were.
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

  // Null at the end marker, leaving the stream one byte on; otherwise the
  // stream is left just past the header, its tail included. A method id that
  // is not of the form "-xxx-" raises TStreamReadException: the bytes are no
  // header. A level other than 0 and 1 raises TUnsupportedLevelException.

  static std::unique_ptr<TLevel1Header> ReadFromStream(TStream& stream);

  void WriteToStream(TStream& stream) const;

  // Sum mod 256 of bytes 2 .. iHeaderSize + 1 of the header as written. Raises
  // TStreamWriteException when iHeaderSize is too small to hold the header.
  void UpdateChecksum();

  // The header as written, iHeaderSize + 2 bytes (same failure as above).
  std::vector<std::uint8_t> Serialize() const;

  // Where the fixed fields end: 27 + length of cFileName.
  std::int32_t FixedLength() const;
};

}  // namespace lzhdat
