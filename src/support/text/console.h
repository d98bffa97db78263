// Console output: one write and one flush per message, so texts on standard
// output and standard error keep the order of the calls. No line end is added.
#pragma once

#include "support/text/string.h"

namespace lzhdat {

// Writes all of text, a unit that comes out as a zero byte included. Units up
// to 0xFF go out as the byte of that value; the platform says how those above
// it reach the console (platform::PutConsoleText).
void PutStdout(const String& text);
void PutStderr(const String& text);

// path in double quotes as every message shows a path: "/" and "\" alike
// become the system's separator ("\" on Windows, "/" elsewhere).
String ShownPath(const String& path);

}  // namespace lzhdat
