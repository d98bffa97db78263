// Console output, one write and one flush per message.
#include "support/text/console.h"

#include <cstdio>

#include "platform/platform.h"

namespace lzhdat {
namespace {

void Put(std::FILE* stream, const String& text) {
  const std::string bytes = platform::ConsoleBytes(text);
  // Every byte, a 0 of a name included. Failures are deliberately not looked
  // at: a lost message must not end the run.
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

void PutStdout(const String& text) { Put(stdout, text); }
void PutStderr(const String& text) { Put(stderr, text); }

String ShownPath(const String& path) {
  String shown = WithForwardSlashes(path);
  for (char16_t& unit : shown) {
    if (unit == u'/') unit = platform::SeparatorShown();
  }
  return u"\"" + shown + u"\"";
}

}  // namespace lzhdat
