// Whether a run ends by waiting for a key: the same decision on every build,
// from facts that only Windows gathers.
#include "platform/platform.h"

namespace lzhdat {
namespace platform {

bool ConsoleIsOwn(const ConsoleFacts& facts, const ConsoleWindowQuery& look, const PauseCall& pause) {
  // A service, or a desktop no one sees: nobody is there to press a key.
  if (facts.sessionKnown && facts.session == 0) return false;
  if (facts.stationKnown && !facts.stationVisible) return false;
  // A caller that gave either stream a file or pipe reads or feeds the run
  // itself and expects it to end as it always has.
  if (!facts.inputIsConsole || !facts.outputIsConsole) return false;
  // A shell (cmd.exe, PowerShell, a batch file) shares its console with the
  // run and keeps its window open after it; where the processes cannot be
  // listed (Windows 9x) nothing tells the two apart, so the run never waits.
  if (!facts.processListKnown || facts.processes != 1) return false;
  switch (facts.window) {
    case ConsoleWindowKind::kNone:
      return false;
    case ConsoleWindowKind::kClassic:
      // A hidden console (a program that starts the tool unseen, Wine in a
      // terminal) has no window to read: waiting there would never end.
      return look().visible;
    case ConsoleWindowKind::kPseudo:
      break;
  }
  // A terminal's tab shows the pseudo-window as visible only some time after
  // the tab appears; one that never does belongs to a hidden pseudoconsole.
  for (unsigned waited = 0;; waited += kPseudoWindowPollMilliseconds) {
    const ConsoleWindowLook now = look();
    if (now.visible || now.rootOwnerVisible) return true;
    if (waited >= kPseudoWindowPollLimitMilliseconds) return false;
    pause(kPseudoWindowPollMilliseconds);
  }
}

}  // namespace platform
}  // namespace lzhdat
