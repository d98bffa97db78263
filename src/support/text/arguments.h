// The command-line arguments as Strings. From bytes, each byte of an argument
// becomes one code unit of the same value, in whatever code page the platform
// produced it.
#pragma once

#include <vector>

#include "support/text/string.h"

namespace lzhdat {

std::vector<String> ArgumentsFromBytes(int argc, const char* const* argv);

// The program's arguments: the platform's 16-bit list where it has one (wide-
// character mode on Windows), so that every character typed arrives as
// itself; otherwise main()'s bytes, as ArgumentsFromBytes makes them.
std::vector<String> ProgramArguments(int argc, const char* const* argv);

}  // namespace lzhdat
