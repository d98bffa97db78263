// Why a file could not be opened, told to the user on a line of its own
// after the pass's own message: the file system is asked again afterwards,
// so the passes need not carry reasons through the opener.
#pragma once

#include "support/text/string.h"

namespace lzhdat {

// The folder the run was started from, kept before the program's folder
// becomes current; relative paths that miss are looked for there too.
void RememberStartingFolder(const String& folder);

// path in double quotes, its separators as the system shows them.
String ShownPath(const String& path);

// What the file was opened for.
enum class OpenRole {
  kSource,   // read, for a copy
  kArchive,  // read and written, in place
  kTarget,   // written, a copy's target: it need not exist
};

// The reason, as a whole line ending with "\n", or empty when the file system
// tells nothing more than that the open failed.
String OpenFailureReason(const String& path, OpenRole role);

// Writes OpenFailureReason to standard error when there is one.
void ReportOpenFailureReason(const String& path, OpenRole role);

}  // namespace lzhdat
