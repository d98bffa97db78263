#include "app/entry.h"

#include <exception>
#include <new>

#include "app/options.h"
#include "convert/convert.h"
#include "platform/platform.h"
#include "support/path/open_failure.h"
#include "support/path/path.h"
#include "support/stream/stream.h"
#include "support/text/case_map.h"
#include "support/text/console.h"
#include "support/text/exception.h"

namespace lzhdat {
namespace {

const char16_t kBanner[] =
    u"\nLZH to DAT converter for KESTRAVELMODRIN\n----------------------------------------\n\n";

// Two spellings of one path. Letter case counts only where the system's
// file systems tell it (Linux); a case-folding one mounted there is found by
// the identity test beside this one.
bool SameResolvedName(const String& left, const String& right) {
  String a = ResolvePath(left);
  String b = ResolvePath(right);
  if (platform::NamesIgnoreCase()) {
    a = ToUpperCase(a);
    b = ToUpperCase(b);
  }
  return CompareStrings(a, b) == 0;
}

// The program as the usage line names it: as it was started on Linux, in
// capitals where names ignore case (Windows).
String ProgramName(const String& program) {
  const String name = StripDirectory(program);
  return platform::ShowsProgramNameInCapitals() ? ToUpperCase(name) : name;
}

String UsageLine(const String& program) { return u"usage: " + ProgramName(program) + u" <lzhfile> [<datfile>]\n"; }

void PrintHelp(const String& program) {
  const String folder = platform::CurrentDirectory();
  String text = UsageLine(program);
  text += u"\n"
          u"Makes an LHA archive ready as the DAT file of KESTRAVELMODRIN: every member\n"
          u"gets a level-1 header with its stored name in lower case, and a member not\n"
          u"packed with the method -lh5- is warned about. Member data is kept byte for\n"
          u"byte; nothing is unpacked.\n"
          u"\n"
          u"  One path:  the archive is converted where it lies.\n"
          u"  Two paths: a converted copy of the first is written to the second, which\n"
          u"             is replaced if it exists.\n"
          u"\n"
          u"Relative paths are taken from the program's folder, not from the folder the\n"
          u"run was started in";
  text += folder.empty() ? u".\n" : u":\n  " + ShownPath(NormaliseSeparators(folder)) + u"\n";
  text += u"\n" + OptionsHelp();
  PutStdout(text);
}

// In a window of the run's own two dropped files arrive in an order the user
// did not choose: replacing the second could destroy either archive.
bool MayReplace(const String& source, const String& target, const TOwnWindow& window) {
  const platform::PathFacts facts = platform::DescribePath(WithForwardSlashes(target));
  if (!facts.exists || facts.directory || !window.isOwn()) return true;
  PutStdout(ShownPath(target) + u" exists. Replace it with a converted copy of " + ShownPath(source) +
            u"? Press Y to replace it, any other key to keep both as they are.\n");
  if (window.keyIsYes()) return true;
  PutStdout(u"Nothing was changed.\n");
  return false;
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
  RememberStartingFolder(platform::CurrentDirectory());
  const String directory = ProgramDirectory(platform::ProgramFilePath());
  if (!directory.empty()) platform::ChangeDirectory(directory);
}

int RunEntry(const std::vector<String>& arguments, const TOwnWindow& window) {
  const String program = arguments.empty() ? String() : arguments[0];
  const TCommandLine line = ParseCommandLine(arguments);
  if (line.action == TCommandLine::Action::kVersion) {
    PutStdout(u"lzhdat " + StringFromCString(LZHDAT_VERSION) + u"\n");
    return kExitSuccess;
  }
  PutStdout(kBanner);
  switch (line.action) {
    case TCommandLine::Action::kHelp:
      PrintHelp(program);
      return kExitSuccess;
    case TCommandLine::Action::kRefused:
      PutStderr(u"Unknown option \"" + line.refused + u"\": for the options, run " + ProgramName(program) +
                u" --help. A file whose name begins with \"-\" can be given as ./" + line.refused +
                u" or after \"--\".\n");
      return kExitUsage;
    case TCommandLine::Action::kVersion:
    case TCommandLine::Action::kConvert:
      break;
  }
  const std::vector<String>& paths = line.paths;
  if (paths.size() == 1 || paths.size() == 2) PutStderr(RelativePathsLine(paths));
  if (paths.size() == 1) return ConvertInPlace(paths[0]) ? kExitSuccess : kExitOpenFailure;
  if (paths.size() == 2) {
    const String& first = paths[0];
    const String& second = paths[1];
    // Two names of one existing file (a link, another spelling) count as one:
    // a copy onto its own source would truncate the archive before reading it.
    const bool sameName = SameResolvedName(first, second);
    if (sameName || NameOneFile(first, second)) {
      return ConvertInPlace(first, sameName ? String() : second) ? kExitSuccess : kExitOpenFailure;
    }
    if (!MayReplace(first, second, window)) return kExitSuccess;
    return ConvertToCopy(first, second) ? kExitSuccess : kExitOpenFailure;
  }
  PutStdout(UsageLine(program));
  if (window.isOwn()) {
    PutStdout(u"Drag one archive at a time onto " + StripDirectory(program) + u": it is converted where it lies.\n");
  }
  return kExitUsage;
}

String FatalMessageEnd() { return platform::PromptStartsOnItsOwnLine() ? String() : String(u"\n"); }

int RunEntryReportingErrors(const std::vector<String>& arguments, const TOwnWindow& window) {
  try {
    return RunEntry(arguments, window);
  } catch (const TException& error) {
    PutStderr(error.ToString() + FatalMessageEnd());
  } catch (const std::bad_alloc&) {
    PutStderr(u"Out of memory" + FatalMessageEnd());
  } catch (const std::exception& error) {
    PutStderr(u"Internal error: " + StringFromCString(error.what()) + FatalMessageEnd());
  }
  return kExitFatal;
}

}  // namespace lzhdat
