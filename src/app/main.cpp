// Process entry: start-up in its fixed order, then the entry body.
#include "app/entry.h"
#include "platform/platform.h"
#include "support/text/arguments.h"
#include "support/text/console.h"

namespace {

const char16_t kCloseWindowPrompt[] = u"Press any key to close this window.";

}  // namespace

int main(int argc, char** argv) {
  using namespace lzhdat;
  platform::InstallFaultReport();
  // Asked of the console as the run found it. After a fault the report's box
  // is the wait: its exit never comes back here.
  const bool ownConsole = platform::ConsoleIsOwn(platform::DescribeConsole());
  platform::KeepRunningWhenOutputCloses();
  platform::ChooseCharacterMode();
  // The 16-bit list is split here, while the starting folder is still current,
  // as the 8-bit one was before main().
  const std::vector<String> arguments = ProgramArguments(argc, argv);
  EnterProgramDirectory();
  const int status = RunEntryReportingErrors(arguments);
  if (ownConsole) {
    // The window closes with the process. The fatal-error report ends
    // without a line feed; every other end with one.
    PutStdout((status == kExitFatal ? u"\n\n" : u"\n") + String(kCloseWindowPrompt));
    platform::WaitForKey();
  }
  return status;
}
