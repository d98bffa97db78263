// The entry body and start-up of the tool, apart from main() so that tests
// can run them in-process.
#pragma once

#include <functional>
#include <vector>

#include "support/text/string.h"

namespace lzhdat {

// Exit statuses. A run that reported a file it could not open did not do its
// work, so a script can tell it from success.
constexpr int kExitSuccess = 0;
constexpr int kExitOpenFailure = 1;
// The command line was not understood: a wrong number of paths, or an
// unknown option.
constexpr int kExitUsage = 2;
constexpr int kExitFatal = -1;

// The directory that holds programFile, or empty when it has none: the text
// before the last separator, keeping the "/" after a drive's ":" and a lone
// leading "/".
String ProgramDirectory(const String& programFile);

// Makes the program's own folder current, so that relative arguments are
// taken against it. A failure goes unnoticed.
void EnterProgramDirectory();

// A console window of the run's own, as the entry sees it: whether there is
// one (asked only when it matters, and at most once), and a key pressed in
// it. The default has no such window.
struct TOwnWindow {
  std::function<bool()> isOwn = [] { return false; };
  std::function<bool()> keyIsYes = [] { return false; };
};

// The version alone, or the banner, then the help, the refusal of an unknown
// option, the pass or the usage line that the arguments choose. arguments[0] is the program as it was started. In a
// window of the run's own a copy onto an existing file asks first, and a
// wrong start says what to do.
int RunEntry(const std::vector<String>& arguments, const TOwnWindow& window = TOwnWindow());

// RunEntry inside the fatal-error report: an error that nothing handled is
// written to standard error, and gives kExitFatal. The text ends with a line
// feed only where the shell's prompt would otherwise land on its line.
int RunEntryReportingErrors(const std::vector<String>& arguments, const TOwnWindow& window = TOwnWindow());

// The line ends that the fatal-error report leaves after its text.
String FatalMessageEnd();

}  // namespace lzhdat
