// When a run ends by waiting for a key: only in a console window made for it
// alone, as Explorer makes one for a dragged-on archive or a double-click.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace lzhdat {
namespace {

using platform::ConsoleFacts;

struct WaitCase {
  const char* started;
  bool listKnown;
  std::uint32_t processes;
  bool windowShown;
  bool input;
  bool output;
  bool error;
  bool waits;
};

TEST(ConsoleIsOwnTest, WaitsOnlyInAShownConsoleOfItsOwnThatHoldsInputAndOutput) {
  const WaitCase cases[] = {
      {"Explorer: an archive dragged on, or a double-click", true, 1, true, true, true, true, true},
      {"Explorer, standard error alone redirected", true, 1, true, true, true, false, true},
      {"cmd.exe, PowerShell or a batch file in its window", true, 2, true, true, true, true, false},
      {"a shell that started a shell", true, 3, true, true, true, true, false},
      {"Windows 9x: no GetConsoleProcessList", false, 0, true, true, true, true, false},
      {"the call there but the list empty", true, 0, true, true, true, true, false},
      {"no console at all", true, 0, false, false, false, false, false},
      {"own console hidden, or Wine in a terminal", true, 1, false, true, true, true, false},
      {"own console, input from a file or pipe", true, 1, true, false, true, true, false},
      {"own console, output to a file or pipe", true, 1, true, true, false, true, false},
      {"own console, every stream a pipe", true, 1, true, false, false, false, false},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.started);
    ConsoleFacts facts;
    facts.processListKnown = c.listKnown;
    facts.processes = c.processes;
    facts.windowShown = c.windowShown;
    facts.inputIsConsole = c.input;
    facts.outputIsConsole = c.output;
    facts.errorIsConsole = c.error;
    EXPECT_EQ(platform::ConsoleIsOwn(facts), c.waits);
  }
}

}  // namespace
}  // namespace lzhdat
