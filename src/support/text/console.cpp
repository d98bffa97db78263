// Console output, one write and one flush per message.
#include "support/text/console.h"

#include <cstdio>

#include "platform/platform.h"

namespace lzhdat {
namespace {

void Put(std::FILE* stream, const String& text) {
  const std::string bytes = platform::ConsoleBytes(text);
  // Failures are deliberately not looked at: a lost message must not end the run.
  std::fputs(bytes.c_str(), stream);
  std::fflush(stream);
}

}  // namespace

void PutStdout(const String& text) { Put(stdout, text); }
void PutStderr(const String& text) { Put(stderr, text); }

}  // namespace lzhdat
