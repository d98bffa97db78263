// The command-line arguments as Strings: each byte of an argument becomes one
// code unit of the same value, in whatever code page the platform produced it.
#pragma once

#include <vector>

#include "support/text/string.h"

namespace lzhdat {

std::vector<String> ArgumentsFromBytes(int argc, const char* const* argv);

}  // namespace lzhdat
