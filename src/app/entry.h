// The entry body and start-up of the tool, apart from main() so that tests
// can run them in-process.
#pragma once

#include <vector>

#include "support/text/string.h"

namespace lzhdat {

// Exit statuses. A run that reported a file it could not open did not do its
// work, so a script can tell it from success.
constexpr int kExitSuccess = 0;
constexpr int kExitOpenFailure = 1;
constexpr int kExitFatal = -1;

// The directory that holds programFile, or empty when it has none: the text
// before the last separator, keeping the "/" after a drive's ":" and a lone
// leading "/".
String ProgramDirectory(const String& programFile);

// Makes the program's own folder current, so that relative arguments are
// taken against it. A failure goes unnoticed.
void EnterProgramDirectory();

// Banner, then the pass or the usage line that the argument count chooses.
// arguments[0] is the program as it was started.
int RunEntry(const std::vector<String>& arguments);

// RunEntry inside the fatal-error report: an error that nothing handled is
// written to standard error, without a line feed, and gives kExitFatal.
int RunEntryReportingErrors(const std::vector<String>& arguments);

}  // namespace lzhdat
