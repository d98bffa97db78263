// POSIX side of text: there is one character mode, main()'s bytes are the
// arguments, and console text is each unit's low 8 bits.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/units.h"

namespace lzhdat {
namespace platform {

// Paths and text are 8-bit here: there is no mode to choose.
void ChooseCharacterMode() {}

bool WideArguments(std::vector<std::u16string>*) { return false; }

std::string ConsoleBytes(const std::u16string& text) { return NarrowPath(text); }

}  // namespace platform
}  // namespace lzhdat
