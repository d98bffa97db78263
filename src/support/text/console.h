// Console output: one write and one flush per message, so texts on standard
// output and standard error keep the order of the calls. No line end is added.
#pragma once

#include "support/text/string.h"

namespace lzhdat {

// Writes text up to its first code unit that comes out as a zero byte: U+0000,
// and outside wide-character mode on Windows any unit whose low 8 bits are 0.
// Units up to 0xFF go out as the byte of that value; the platform says how
// those above it reach the console (platform::ConsoleBytes).
void PutStdout(const String& text);
void PutStderr(const String& text);

}  // namespace lzhdat
