#include "support/text/arguments.h"

namespace lzhdat {

std::vector<String> ArgumentsFromBytes(int argc, const char* const* argv) {
  std::vector<String> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(StringFromCString(argv[i]));
  return arguments;
}

}  // namespace lzhdat
