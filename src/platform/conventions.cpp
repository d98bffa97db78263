// What the system's users expect of names and text: one answer per build, for
// the system it is built for.
#include "platform/platform.h"

namespace lzhdat {
namespace platform {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

}  // namespace

// Windows file systems fold letter case in names. A case-folding file system
// mounted on Linux (FAT, say) is found by comparing the files themselves,
// not their names.
bool NamesIgnoreCase() { return kWindows; }

bool SlashQuestionAsksForHelp() { return kWindows; }

// cmd.exe begins its prompt with a line end of its own.
bool PromptStartsOnItsOwnLine() { return kWindows; }

char16_t SeparatorShown() { return kWindows ? u'\\' : u'/'; }

bool DeviceNamesReserved() { return kWindows; }

bool ShowsProgramNameInCapitals() { return kWindows; }

}  // namespace platform
}  // namespace lzhdat
