// Why a file could not be opened, told to the user on a line of its own
// after the pass's own message: the file system is asked again afterwards,
// so the passes need not carry reasons through the opener. What only the
// pass saw (a scratch file that could not be made) comes as a hint.
#pragma once

#include <vector>

#include "support/text/string.h"

namespace lzhdat {

// The folder the run was started from, kept before the program's folder
// becomes current; relative paths that miss are looked for there too.
void RememberStartingFolder(const String& folder);

// What the file was opened for.
enum class OpenRole {
  kSource,   // read, for a copy
  kArchive,  // read and written, in place
  kTarget,   // written, a copy's target: it need not exist
};

// What the pass knows that the file system cannot tell afterwards.
enum class OpenHint {
  kNone,
  kStandardStream,      // the target is where the messages go
  kNoScratchFile,       // its folder takes no new file
  kNoFreeScratchName,   // every scratch name beside it is taken
};

// The reason, as a whole line ending with "\n", or empty when the file system
// tells nothing more than that the open failed.
String OpenFailureReason(const String& path, OpenRole role, OpenHint hint = OpenHint::kNone);

// Writes OpenFailureReason to standard error when there is one.
void ReportOpenFailureReason(const String& path, OpenRole role, OpenHint hint = OpenHint::kNone);

// The line that tells where relative paths are taken from, when one of paths
// is relative and the program's folder is not the one the run started in;
// empty otherwise.
String RelativePathsLine(const std::vector<String>& paths);

}  // namespace lzhdat
