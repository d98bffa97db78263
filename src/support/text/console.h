// Console output: one write and one flush per message, so texts on standard
// output and standard error keep the order of the calls. No line end is added.
#pragma once

#include "support/text/string.h"

namespace lzhdat {

// Writes text up to its first code unit whose low 8 bits are 0.
void PutStdout(const String& text);
void PutStderr(const String& text);

}  // namespace lzhdat
