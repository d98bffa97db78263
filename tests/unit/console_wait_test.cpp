// When a run ends by waiting for a key: only in a console window made for it
// alone, as Explorer makes one for a dragged-on archive or a double-click,
// in the classic console and in a Windows Terminal tab alike.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace lzhdat {
namespace {

using platform::ConsoleFacts;
using platform::ConsoleWindowKind;
using platform::ConsoleWindowLook;

constexpr ConsoleWindowKind kNone = ConsoleWindowKind::kNone;
constexpr ConsoleWindowKind kClassic = ConsoleWindowKind::kClassic;
constexpr ConsoleWindowKind kPseudo = ConsoleWindowKind::kPseudo;
constexpr int kNever = -1;

struct WaitCase {
  const char* started;
  bool sessionKnown;
  std::uint32_t session;
  bool stationVisible;
  bool listKnown;
  std::uint32_t processes;
  ConsoleWindowKind window;
  int visibleAfter;    // looks before the window shows; kNever: it never does
  bool ownerVisible;   // the root owner shows from the start, the window not
  bool input;
  bool output;
  bool waits;
  unsigned paused;     // milliseconds spent waiting for the window
};

// Every row runs from the facts that Windows gathers; look is asked for the
// window again after each pause, and the time paused is added up.
TEST(ConsoleIsOwnTest, WaitsOnlyInAVisibleConsoleOfItsOwnThatHoldsInputAndOutput) {
  const WaitCase cases[] = {
      {"Explorer, classic console: an archive dragged on, or a double-click",
       true, 1, true, true, 1, kClassic, 0, false, true, true, true, 0},
      {"Windows Terminal, the pseudo-window visible at once", true, 1, true, true, 1, kPseudo, 0, false, true, true,
       true, 0},
      {"Windows Terminal, the pseudo-window visible after 300 ms", true, 1, true, true, 1, kPseudo, 6, false, true,
       true, true, 300},
      {"Windows Terminal, the pseudo-window visible just in time", true, 1, true, true, 1, kPseudo, 40, false, true,
       true, true, 2000},
      {"Windows Terminal, only the pseudo-window's root owner visible", true, 1, true, true, 1, kPseudo, kNever, true,
       true, true, true, 0},
      {"a hidden pseudoconsole: the pseudo-window never visible", true, 1, true, true, 1, kPseudo, kNever, false, true,
       true, false, 2000},
      {"a classic console window is asked once, never waited for", true, 1, true, true, 1, kClassic, 1, false, true,
       true, false, 0},
      {"a classic console's visible owner does not count", true, 1, true, true, 1, kClassic, kNever, true, true, true,
       false, 0},
      {"session 0: a service", true, 0, true, true, 1, kClassic, 0, false, true, true, false, 0},
      {"session 0 in a pseudoconsole: nothing waited for", true, 0, true, true, 1, kPseudo, 0, false, true, true, false,
       0},
      {"a window station no one sees", true, 1, false, true, 1, kClassic, 0, false, true, true, false, 0},
      {"no sessions known (Windows 9x, which has no process list either)", false, 0, true, false, 0, kClassic, 0,
       false, true, true, false, 0},
      {"Explorer, standard error alone redirected", true, 1, true, true, 1, kClassic, 0, false, true, true, true, 0},
      {"cmd.exe, PowerShell or a batch file in its window", true, 1, true, true, 2, kClassic, 0, false, true, true,
       false, 0},
      {"a shell in a Windows Terminal tab", true, 1, true, true, 2, kPseudo, 0, false, true, true, false, 0},
      {"a shell that started a shell", true, 1, true, true, 3, kClassic, 0, false, true, true, false, 0},
      {"the call there but the list empty", true, 1, true, true, 0, kClassic, 0, false, true, true, false, 0},
      {"no console at all", true, 1, true, true, 0, kNone, kNever, false, false, false, false, 0},
      {"own console hidden, or Wine in a terminal", true, 1, true, true, 1, kClassic, kNever, false, true, true, false,
       0},
      {"own console without a window", true, 1, true, true, 1, kNone, kNever, false, true, true, false, 0},
      {"own console, input from a file or pipe", true, 1, true, true, 1, kPseudo, 0, false, false, true, false, 0},
      {"own console, output to a file or pipe", true, 1, true, true, 1, kPseudo, 0, false, true, false, false, 0},
      {"own console, every stream a pipe", true, 1, true, true, 1, kClassic, 0, false, false, false, false, 0},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.started);
    ConsoleFacts facts;
    facts.sessionKnown = c.sessionKnown;
    facts.session = c.session;
    facts.stationKnown = true;
    facts.stationVisible = c.stationVisible;
    facts.processListKnown = c.listKnown;
    facts.processes = c.processes;
    facts.window = c.window;
    facts.inputIsConsole = c.input;
    facts.outputIsConsole = c.output;
    int looks = 0;
    unsigned paused = 0;
    const auto look = [&] {
      ConsoleWindowLook now;
      now.visible = c.visibleAfter != kNever && looks >= c.visibleAfter;
      now.rootOwnerVisible = c.ownerVisible;
      ++looks;
      return now;
    };
    const auto pause = [&](unsigned milliseconds) {
      EXPECT_EQ(milliseconds, platform::kPseudoWindowPollMilliseconds);
      paused += milliseconds;
    };
    EXPECT_EQ(platform::ConsoleIsOwn(facts, look, pause), c.waits);
    EXPECT_EQ(paused, c.paused);
  }
}

}  // namespace
}  // namespace lzhdat
