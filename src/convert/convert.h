// The two conversion passes. Each walks the archive from its first byte,
// member by member up to the end marker (or the end of the file, where a
// header would start next), lower-cases every stored name, recomputes the
// header checksum (and a type-0x00 header CRC), and reports every step on the
// console. Members of levels 0, 2 and 3 become level-1 members. Member data is
// never unpacked or changed.
//
// Both return true after doing their work and false after an open failure
// that they reported themselves. A damaged archive or a failed write raises
// a stream error, which they do not catch.
#pragma once

#include "support/text/string.h"

namespace lzhdat {

// Rewrites every level-1 header where it stands; the rest of the file is
// untouched. The first header of another level turns the rest of the run into
// a rewrite: the archive is replaced by its bytes before that header as they
// now stand and the rest converted as a copy converts it. A file with more
// than one name is not replaced (an error says so, naming otherName, the
// second name the run was given for the file, when there is one).
bool ConvertInPlace(const String& archivePath, const String& otherName = String());

// Writes the converted archive to targetPath, created or replaced, ending it
// with a single zero byte. Bytes after the source's end marker are dropped.
bool ConvertToCopy(const String& sourcePath, const String& targetPath);

}  // namespace lzhdat
