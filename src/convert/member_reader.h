// TMemberReader: one reader per header level, each filling the same level-1
// form (TMember) from the bytes of a member, so that the passes need not know
// where a header came from. Every level keeps the method id at offset 2 and
// the level byte at offset 20; those are read first, and the rest with that
// level's layout (header_layout.h).
//
// Level 1 is carried as it stands: its base header with its tail, its chain of
// extended headers. Levels 0, 2 and 3 become a new level-1 header: their
// fields in level-1 form, their extended headers as level-1 extended headers;
// of a level-0 header, a folder in its name becomes a folder header, and a
// Unix area after its CRC the Unix headers, while an OS-9 area or a PMarc
// comment is dropped. Member data never changes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "convert/dos_time.h"
#include "convert/header_layout.h"
#include "convert/level1_header.h"
#include "convert/level1_member.h"
#include "support/stream/stream.h"
#include "support/text/exception.h"
#include "support/text/string.h"

namespace lzhdat {

// A member that cannot become a level-1 member, or one whose sizes do not fit
// its header or the archive; raised before anything of the member is shown or
// written.
class TRefusedMemberException final : public TException {
 public:
  explicit TRefusedMemberException(String text) : text_(std::move(text)) {}
  String ToString() const override { return text_; }

 private:
  String text_;
};

// The first bytes of the file are no LHA header: the read error, and a line
// that says so, naming what the file looks like where that is plain (empty,
// a ZIP, 7z or RAR archive, text).
class TNotAnArchiveException final : public TException {
 public:
  TNotAnArchiveException(const std::uint8_t* bytes, std::int32_t count);
  String ToString() const override;

 private:
  String what_;
};

// The first bytes of a header: up to the level byte at offset 20, and the
// name length of levels 0 and 1 at offset 21 when the stream holds it.
struct THeaderStart {
  std::uint8_t bytes[kH1NameAt] = {};
  std::int32_t count = 0;  // kLevelAt + 1 or kH1NameAt
  std::int32_t Level() const { return bytes[kLevelAt]; }
};

// Reads where the next header starts. False at the end marker (a first byte
// of 0) and, when afterMember, at the end of the stream: some archivers write
// no end marker. A 0 followed by a method id at offset 2 and the level byte 2
// starts a level-2 header of 256 or 512 bytes, not the end marker. Raises
// TStreamReadException when the stream ends before the level byte or the
// bytes at offset 2 are no method id ("-xxx-"); TNotAnArchiveException in
// place of it for the file's first bytes (afterMember false) when the file is
// empty or they are plainly no header; TUnsupportedLevelException for a level
// of 4 or more. Where the stream stands after the end is left open.
bool ReadHeaderStart(TStream& stream, bool afterMember, THeaderStart& start);

// The rest of a level-1 base header whose start has been read, its tail
// included, into header; the stream is left just past it. A header whose
// iHeaderSize is too small for its name is read with its fixed layout all the
// same, as UpdateChecksum then refuses it.
void ReadLevel1Header(TStream& stream, const THeaderStart& start, TLevel1Header& header);

class TMemberReader {
 public:
  // Reads the member whose start has been read, of level 0 to 3, into
  // member, and leaves the stream where dataSize bytes of it are still to
  // come: a level-1 member's chain is held when it is short enough (and then
  // the stream is past it), else left in the source. A negative level-1
  // member size (which would send the in-place walk backwards, over headers
  // it has rewritten), and a header of another level cut short in its fixed
  // fields, raise TStreamReadException; what does not fit a level-1 member or
  // the archive raises TRefusedMemberException.
  void Read(TStream& stream, const THeaderStart& start, TMember& member);

 private:
  void ReadLevel1(TStream& stream, const THeaderStart& start, TMember& member);
  void ReadLevel2(TStream& stream, const THeaderStart& start, TMember& member);
  void ReadLevel3(TStream& stream, const THeaderStart& start, TMember& member);
  // The chain of a level-2 or level-3 header and the fields of its fixed
  // part, at fixed, as level-1 ones.
  void ConvertChain(TStream& stream, const std::uint8_t* fixed, std::int32_t width, std::int64_t firstSize,
                    std::int64_t room, TMember& member);

  TDosClock clock_;
  std::vector<std::uint8_t> extended_;  // one extended header of level 2 or 3
  std::vector<std::uint8_t> name_;      // the name of a level-2 or level-3 member
};

}  // namespace lzhdat
