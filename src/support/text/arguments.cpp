// The command-line arguments as Strings.
#include "support/text/arguments.h"

#include "platform/platform.h"

namespace lzhdat {

// Entry 0 is kept and a null entry becomes an empty String, so each index in the result matches
// the one in argv.
std::vector<String> ArgumentsFromBytes(int argc, const char* const* argv) {
  std::vector<String> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(StringFromCString(argv[i]));
  return arguments;
}

std::vector<String> ProgramArguments(int argc, const char* const* argv) {
  std::vector<String> wide;
  if (platform::WideArguments(&wide)) return wide;
  return ArgumentsFromBytes(argc, argv);
}

}  // namespace lzhdat
