// The two conversion passes. Each walks the archive from its first byte,
// member by member up to the end marker (or the end of the file, where a
// header would start next), lower-cases every stored name, recomputes the
// header checksum (and a type-0x00 header CRC), and reports every step on the
// console. Members of levels 0, 2 and 3 become level-1 members. Member data is
// never unpacked or changed, unless the run asks for recompression.
//
// Both return true after doing their work and false after an open failure
// that they reported themselves. A damaged archive or a failed write raises
// a stream error, which they do not catch.
#pragma once

#include "support/text/string.h"

namespace lzhdat {

// How hard the -lh5- encoder works on what a run recompresses or packs: the
// smallest data takes several times as long.
enum class TEffort { kFast, kSmallest };

// What a run asks of a pass beyond the conversion, and what it tells back.
struct TConvertRun {
  // Every member that is not -lh5- (nor a directory) recompressed as -lh5-;
  // in place, the file is then written anew from the first such member on.
  bool recompress = false;
  TEffort effort = TEffort::kFast;
  // Out: the members warned about whose method recompressing would change.
  std::int32_t recompressible = 0;
};

// Rewrites every level-1 header where it stands; the rest of the file is
// untouched. The first header of another level turns the rest of the run into
// a rewrite: the archive is replaced by its bytes before that header as they
// now stand and the rest converted as a copy converts it. A file with more
// than one name is not replaced (an error says so, naming otherName, the
// second name the run was given for the file, when there is one). An error
// after the first header carries a note that the headers before it stay
// converted.
bool ConvertInPlace(const String& archivePath, TConvertRun* run = nullptr, const String& otherName = String());

// Whether two names reach one existing file (a link, another spelling): by
// the files' identity, and by the resolved names only where the file system
// gives none. A copy onto its own source would truncate it before it is read.
bool NameOneFile(const String& first, const String& second);

// Writes the converted archive to targetPath, created or replaced, ending it
// with a single zero byte. Bytes after the source's end marker are dropped.
bool ConvertToCopy(const String& sourcePath, const String& targetPath, TConvertRun* run = nullptr);

}  // namespace lzhdat
