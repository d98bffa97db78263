// Process entry: start-up in its fixed order, then the entry body.
#include "app/entry.h"
#include "platform/platform.h"
#include "support/text/arguments.h"

int main(int argc, char** argv) {
  using namespace lzhdat;
  platform::InstallFaultReport();
  platform::KeepRunningWhenOutputCloses();
  platform::ChooseCharacterMode();
  // The 16-bit list is split here, while the starting folder is still current,
  // as the 8-bit one was before main().
  const std::vector<String> arguments = ProgramArguments(argc, argv);
  EnterProgramDirectory();
  return RunEntryReportingErrors(arguments);
}
