// Process entry: start-up in its fixed order, then the entry body.
#include "app/entry.h"
#include "platform/platform.h"
#include "support/text/arguments.h"
#include "support/text/console.h"

namespace {

const char16_t kCloseWindowPrompt[] = u"Press any key to close this window.";

// Decided when first needed, at the end of the run or before a question:
// a terminal's tab may show its window only some time after the start.
class TConsoleDecision {
 public:
  bool Own() {
    if (!decided_) {
      using namespace lzhdat::platform;
      own_ = ConsoleIsOwn(DescribeConsole(), LookAtConsoleWindow, PauseFor);
      decided_ = true;
    }
    return own_;
  }

 private:
  bool decided_ = false;
  bool own_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace lzhdat;
  // Before any file is opened: a closed standard stream's number would go to
  // the next file, and the messages with it.
  platform::OpenStandardStreams();
  platform::InstallFaultReport();
  platform::KeepRunningWhenWritesFail();
  platform::ChooseCharacterMode();
  // The 16-bit list is split here, while the starting folder is still current,
  // as the 8-bit one was before main().
  const std::vector<String> arguments = ProgramArguments(argc, argv);
  EnterProgramDirectory();
  TConsoleDecision console;
  TOwnWindow window;
  window.isOwn = [&console] { return console.Own(); };
  window.keyIsYes = platform::WaitForKeyIsYes;
  const int status = RunEntryReportingErrors(arguments, window);
  // After a fault the report's box is the wait: its exit never comes back here.
  if (console.Own()) {
    // The window closes with the process. A fatal-error text may end without
    // its line end; every other message ends with one.
    const String lineEnd = status == kExitFatal && FatalMessageEnd().empty() ? u"\n\n" : u"\n";
    PutStdout(lineEnd + String(kCloseWindowPrompt));
    platform::WaitForKey();
  }
  return status;
}
