// What users of a Linux shell expect of names and text, and what they are
// told about a file.
#include "platform/platform.h"

namespace lzhdat {
namespace platform {

// A case-folding file system mounted here (FAT, say) is found by comparing
// the files themselves, not their names.
bool NamesIgnoreCase() { return false; }

bool SlashQuestionAsksForHelp() { return false; }

bool PromptStartsOnItsOwnLine() { return false; }

char16_t SeparatorShown() { return u'/'; }

// Nothing keeps others from opening a file here.
bool HeldByAnotherProgram(const std::u16string&) { return false; }

}  // namespace platform
}  // namespace lzhdat
