// Console output: each message reaches its stream before the call returns.
#include "support/text/console.h"

#include "platform/platform.h"

namespace lzhdat {

void PutStdout(const String& text) { platform::PutConsoleText(platform::ConsoleStream::kOutput, text); }
void PutStderr(const String& text) { platform::PutConsoleText(platform::ConsoleStream::kError, text); }

String ShownPath(const String& path) {
  String shown = WithForwardSlashes(path);
  for (char16_t& unit : shown) {
    if (unit == u'/') unit = platform::SeparatorShown();
  }
  return u"\"" + shown + u"\"";
}

}  // namespace lzhdat
