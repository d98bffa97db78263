/*
 * Turns a command line into one conversion and an exit code. RunEntryReportingErrors wraps
 * RunEntry, which parses the arguments, deals with version, refusal and help, and then picks
 * between packing a folder, converting in place and writing a copy. Questions are asked only in a
 * window of the run's own; elsewhere the arguments alone decide. The check for an archive that is
 * also a console stream has to come before the first output of a conversion. EnterProgramDirectory
 * changes the process's current folder, from which relative paths are then resolved.
 */
#include "app/entry.h"

#include <exception>
#include <new>

#include "app/options.h"
#include "convert/convert.h"
#include "convert/pack.h"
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

// The archive to convert in place is where the messages go: nothing may be
// written, the banner included, or it would land in the archive. Said on
// standard error unless that is the archive too.
bool RefusedAsConsoleTarget(const std::vector<String>& paths) {
  // Other counts of paths convert nothing and end at the usage line.
  if (paths.size() != 1 && paths.size() != 2) return false;
  const String& archive = paths[0];
  // With two different files the first is only read, so messages cannot spoil it through an
  // in-place conversion.
  if (paths.size() == 2 && !NameOneFile(archive, paths[1])) return false;
  const unsigned streams = StandardStreamsOf(archive);
  if (streams == 0) return false;
  // When standard error is the archive as well, nothing is printed at all and the exit code alone
  // tells of the refusal.
  if ((streams & kStandardErrorStream) == 0) {
    PutStderr(u"ERROR: could not open " + ShownPath(archive) + u"\n");
    ReportOpenFailureReason(archive, OpenRole::kArchive, OpenHint::kStandardStream);
  }
  return true;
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
          u"  A folder:  every file under it becomes an -lh5- member of a new DAT: the\n"
          u"             folder's name with .DAT added, or the second path.\n"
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
  // Returns true without asking when the target is absent, is a folder, or the run has no window
  // of its own. After any key but Y, RunEntry ends with success, since leaving both files alone is
  // what the user chose.
  const platform::PathFacts facts = platform::DescribePath(WithForwardSlashes(target));
  if (!facts.exists || facts.directory || !window.isOwn()) return true;
  PutStdout(ShownPath(target) + u" exists. Replace it with a converted copy of " + ShownPath(source) +
            u"? Press Y to replace it, any other key to keep both as they are.\n");
  if (window.keyIsYes()) return true;
  PutStdout(u"Nothing was changed.\n");
  return false;
}

// After a run that warned about members it could recompress, a window of the
// run's own offers to do that now, to the file the run wrote.
int OfferRecompression(const String& written, const TConvertRun& run, const TOwnWindow& window) {
  // run must be the object the finished conversion filled in, as its count decides whether there
  // is anything to offer.
  if (run.recompress || run.recompressible == 0 || !window.isOwn()) return kExitSuccess;
  const bool one = run.recompressible == 1;
  // A count of 1 gives "1 member is" and "it"; a count of 3 gives "3 members are" and "them".
  const String members = DecimalString(run.recompressible) + String(one ? u" member is" : u" members are");
  const String them = one ? u"it" : u"them";
  String question = u"\n";
  question.append(members).append(u" not packed with -lh5-, and the game may not read ").append(them);
  question.append(u". Press Y to recompress ").append(them).append(u" as -lh5- now, any other key to keep ");
  question.append(ShownPath(written)).append(u" as it is.\n");
  PutStdout(question);
  // The first conversion is already complete, so declining still counts as success.
  if (!window.keyIsYes()) return kExitSuccess;
  PutStdout(u"\n");
  // A fresh object keeps the first run's count out of the second pass, which works in place on the
  // file just written.
  TConvertRun again;
  again.recompress = true;
  return ConvertInPlace(written, &again) ? kExitSuccess : kExitOpenFailure;
}

// A folder packed into a DAT: an existing DAT is replaced when named, or
// when a window of the run's own has asked first.
int PackIntoDat(const String& folder, const String* named, TEffort effort, const TOwnWindow& window) {
  // named is null when only the folder was given; the path is then derived from the folder.
  const String dat = named != nullptr ? *named : DefaultDatPath(folder);
  const platform::PathFacts facts = platform::DescribePath(WithForwardSlashes(dat));
  // A path that exists as a folder is not asked about here and goes on to PackFolder.
  if (facts.exists && !facts.directory) {
    if (window.isOwn()) {
      PutStdout(ShownPath(dat) + u" exists. Replace it with a DAT packed from the folder " + ShownPath(folder) +
                u"? Press Y to replace it, any other key to keep it as it is.\n");
      if (!window.keyIsYes()) {
        PutStdout(u"Nothing was changed.\n");
        return kExitSuccess;
      }
    } else if (named == nullptr) {
      // Without a window there is nobody to ask, and a derived name was never typed by the user,
      // so an existing file is kept. Giving the same path explicitly counts as consent.
      PutStderr(u"ERROR: " + ShownPath(dat) + u" exists already. To replace it with the folder's DAT, name it as "
                u"the second path: lzhdat " + ShownPath(folder) + u" " + ShownPath(dat) + u"\n");
      return kExitOpenFailure;
    }
  }
  return PackFolder(folder, dat, effort) ? kExitSuccess : kExitOpenFailure;
}

bool IsFolder(const String& path) { return platform::DescribePath(WithForwardSlashes(path)).directory; }

}  // namespace

// Gives the folder part without its last slash, except at a root: "/opt/lzhdat" gives "/opt",
// "/lzhdat" gives "/", and a bare "lzhdat" gives an empty string.
String ProgramDirectory(const String& programFile) {
  const String path = WithForwardSlashes(programFile);
  const std::size_t slash = path.rfind(u'/');
  if (slash == String::npos) return String();
  if (slash == 0) return u"/";
  // "C:/lzhdat.exe" has its slash at index 2 and gives "C:/". The slash must stay, because "C:"
  // alone means the current folder of that drive. The test for index 0 above keeps slash - 1 from
  // wrapping.
  if (path[slash - 1] == u':') return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

void EnterProgramDirectory() {
  // Has to come before the change of folder; afterwards CurrentDirectory no longer tells where the
  // run was started.
  RememberStartingFolder(platform::CurrentDirectory());
  const String directory = ProgramDirectory(platform::ProgramFilePath());
  // An empty result means the program's path has no folder part, and the current folder is kept.
  if (!directory.empty()) platform::ChangeDirectory(directory);
}

int RunEntry(const std::vector<String>& arguments, const TOwnWindow& window) {
  const String program = arguments.empty() ? String() : arguments[0];
  const TCommandLine line = ParseCommandLine(arguments);
  // Answered before the banner, so the version line is the only output.
  if (line.action == TCommandLine::Action::kVersion) {
    PutStdout(u"lzhdat " + StringFromCString(LZHDAT_VERSION) + u"\n");
    return kExitSuccess;
  }
  // Must stay ahead of the banner, which would otherwise be written into the archive.
  if (line.action == TCommandLine::Action::kConvert && RefusedAsConsoleTarget(line.paths)) return kExitOpenFailure;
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
    // kVersion has already returned above; kConvert carries on below the switch.
    case TCommandLine::Action::kVersion:
    case TCommandLine::Action::kConvert:
      break;
  }
  const std::vector<String>& paths = line.paths;
  TConvertRun run;
  run.recompress = line.recompress;
  run.effort = line.smallest ? TEffort::kSmallest : TEffort::kFast;
  if (paths.size() == 1 || paths.size() == 2) PutStderr(RelativePathsLine(paths));
  // Folders are sorted out first, so the branches below treat their first path as an archive. Of
  // the run's settings only the effort is passed on to packing.
  if ((paths.size() == 1 || paths.size() == 2) && IsFolder(paths[0])) {
    return PackIntoDat(paths[0], paths.size() == 2 ? &paths[1] : nullptr, run.effort, window);
  }
  if (paths.size() == 1) {
    if (!ConvertInPlace(paths[0], &run)) return kExitOpenFailure;
    return OfferRecompression(paths[0], run, window);
  }
  if (paths.size() == 2) {
    const String& first = paths[0];
    const String& second = paths[1];
    // Two spellings of one file mean an in-place conversion; a copy would have the same file as
    // source and target.
    if (NameOneFile(first, second)) {
      // A second spelling of the file is named in a refusal about its links.
      const bool sameText = CompareStrings(ResolvePath(first), ResolvePath(second)) == 0;
      if (!ConvertInPlace(first, &run, sameText ? String() : second)) return kExitOpenFailure;
      return OfferRecompression(first, run, window);
    }
    if (!MayReplace(first, second, window)) return kExitSuccess;
    if (!ConvertToCopy(first, second, &run)) return kExitOpenFailure;
    // The offer concerns the copy, so accepting it leaves the source archive as it was.
    return OfferRecompression(second, run, window);
  }
  // Reached with no path or with more than two.
  PutStdout(UsageLine(program));
  if (window.isOwn()) {
    PutStdout(u"Drag one archive at a time onto " + StripDirectory(program) + u": it is converted where it lies.\n");
  }
  return kExitUsage;
}

String FatalMessageEnd() { return platform::PromptStartsOnItsOwnLine() ? String() : String(u"\n"); }

// Maps the exceptions caught here to a message on standard error and kExitFatal. The bad_alloc
// handler must stand before the one for std::exception, its base class, or it would never be
// chosen.
int RunEntryReportingErrors(const std::vector<String>& arguments, const TOwnWindow& window) {
  try {
    return RunEntry(arguments, window);
  } catch (const TException& error) {
    // A note, where there is one, goes on a line of its own below the error text.
    const String note = error.Note().empty() ? String() : u"\n" + error.Note();
    PutStderr(error.ToString() + note + FatalMessageEnd());
  } catch (const std::bad_alloc&) {
    PutStderr(u"Out of memory" + FatalMessageEnd());
  } catch (const std::exception& error) {
    PutStderr(u"Internal error: " + StringFromCString(error.what()) + FatalMessageEnd());
  }
  return kExitFatal;
}

}  // namespace lzhdat
