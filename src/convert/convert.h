// The two conversion passes. Each walks the archive from its first byte,
// member by member up to the end marker, lower-cases every stored name,
// recomputes the header checksum (and a type-0x00 header CRC), and reports
// every step on the console. Member data is never unpacked or changed.
//
// Both return true after doing their work and false after an open failure
// that they reported themselves. A damaged archive or a failed write raises
// a stream error, which they do not catch.
#pragma once

#include "support/text/string.h"

namespace lzhdat {

// Rewrites every header where it stands; the rest of the file is untouched.
bool ConvertInPlace(const String& archivePath);

// Writes the converted archive to targetPath, created or replaced, ending it
// with a single zero byte. Bytes after the source's end marker are dropped.
bool ConvertToCopy(const String& sourcePath, const String& targetPath);

}  // namespace lzhdat
