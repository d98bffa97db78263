// Whether a run ends by waiting for a key: the same decision on every build,
// from facts that only Windows gathers.
#include "platform/platform.h"

namespace lzhdat {
namespace platform {

bool ConsoleIsOwn(const ConsoleFacts& facts) {
  // A shell (cmd.exe, PowerShell, a batch file) shares its console with the
  // run and keeps its window open after it; where the processes cannot be
  // listed (Windows 9x) nothing tells the two apart, so the run never waits.
  if (!facts.processListKnown || facts.processes != 1) return false;
  // A hidden console (a program that starts the tool unseen, Wine in a
  // terminal) has no window to read and nobody to press a key: waiting
  // there would never end.
  if (!facts.windowShown) return false;
  // A caller that gave either stream a file or pipe reads or feeds the run
  // itself and expects it to end as it always has.
  return facts.inputIsConsole && facts.outputIsConsole;
}

}  // namespace platform
}  // namespace lzhdat
