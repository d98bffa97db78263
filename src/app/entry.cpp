#include "app/entry.h"

#include <exception>
#include <new>

#include "convert/convert.h"
#include "platform/platform.h"
#include "support/path/path.h"
#include "support/stream/stream.h"
#include "support/text/case_map.h"
#include "support/text/console.h"
#include "support/text/exception.h"

namespace lzhdat {
namespace {

const char16_t kBanner[] =
    u"\nLZH to DAT converter for KESTRAVELMODRIN\n----------------------------------------\n\n";

bool SameResolvedName(const String& left, const String& right) {
  return CompareStrings(ToUpperCase(ResolvePath(left)), ToUpperCase(ResolvePath(right))) == 0;
}

}  // namespace

String ProgramDirectory(const String& programFile) {
  const String path = WithForwardSlashes(programFile);
  const std::size_t slash = path.rfind(u'/');
  if (slash == String::npos) return String();
  if (slash == 0) return u"/";
  if (path[slash - 1] == u':') return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

void EnterProgramDirectory() {
  const String directory = ProgramDirectory(platform::ProgramFilePath());
  if (!directory.empty()) platform::ChangeDirectory(directory);
}

int RunEntry(const std::vector<String>& arguments) {
  PutStdout(kBanner);
  if (arguments.size() == 2) return ConvertInPlace(arguments[1]) ? kExitSuccess : kExitOpenFailure;
  if (arguments.size() == 3) {
    const String& first = arguments[1];
    const String& second = arguments[2];
    // Two names of one existing file (a link, another spelling) count as one:
    // a copy onto its own source would truncate the archive before reading it.
    const bool same = SameResolvedName(first, second) || NameOneFile(first, second);
    const bool done = same ? ConvertInPlace(first) : ConvertToCopy(first, second);
    return done ? kExitSuccess : kExitOpenFailure;
  }
  const String program = arguments.empty() ? String() : arguments[0];
  PutStdout(u"usage: " + ToUpperCase(StripDirectory(program)) + u" <lzhfile> [<datfile>]\n");
  return kExitSuccess;
}

int RunEntryReportingErrors(const std::vector<String>& arguments) {
  try {
    return RunEntry(arguments);
  } catch (const TException& error) {
    PutStderr(error.ToString());
  } catch (const std::bad_alloc&) {
    PutStderr(u"Out of memory");
  } catch (const std::exception& error) {
    PutStderr(u"Internal error: " + StringFromCString(error.what()));
  }
  return kExitFatal;
}

}  // namespace lzhdat
