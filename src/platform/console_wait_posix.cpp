// POSIX side of the console window: a terminal outlives the run, so there is
// no window to keep open and no key to wait for.
#include <time.h>

#include "platform/platform.h"

namespace lzhdat {
namespace platform {

ConsoleWindowLook LookAtConsoleWindow() { return ConsoleWindowLook(); }

void PauseFor(unsigned milliseconds) {
  timespec wanted{};
  wanted.tv_sec = static_cast<time_t>(milliseconds / 1000);
  wanted.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&wanted, &wanted) != 0) {
  }
}

bool WaitForKeyIsYes() { return false; }

}  // namespace platform
}  // namespace lzhdat
