// Process entry: start-up in its fixed order, then the entry body.
#include "app/entry.h"
#include "platform/platform.h"
#include "support/text/arguments.h"

int main(int argc, char** argv) {
  using namespace lzhdat;
  platform::InstallFaultReport();
  platform::KeepRunningWhenOutputCloses();
  platform::ChooseCharacterMode();
  EnterProgramDirectory();
  const std::vector<String> arguments = ArgumentsFromBytes(argc, argv);
  return RunEntryReportingErrors(arguments);
}
