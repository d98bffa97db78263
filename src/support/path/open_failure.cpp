#include "support/path/open_failure.h"

#include "platform/platform.h"
#include "support/path/path.h"
#include "support/text/case_map.h"
#include "support/text/console.h"
#include "support/text/limits.h"

namespace lzhdat {
namespace {

String g_startingFolder;

bool IsRelative(const String& path) { return RootPrefix(NormaliseSeparators(path)).empty(); }

// CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9: with any extension, in any
// folder, Windows opens the device.
bool IsDeviceName(const String& path) {
  if (!platform::DeviceNamesReserved()) return false;
  String stem = ToUpperCase(StripDirectory(path));
  stem = stem.substr(0, stem.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') stem.pop_back();
  if (stem == u"CON" || stem == u"PRN" || stem == u"AUX" || stem == u"NUL") return true;
  return stem.size() == 4 && (stem.rfind(u"COM", 0) == 0 || stem.rfind(u"LPT", 0) == 0) && stem[3] >= u'1' &&
         stem[3] <= u'9';
}

// The program's folder against the starting one; empty when they are one.
String ProgramFolderIfElsewhere() {
  const String programFolder = platform::CurrentDirectory();
  if (g_startingFolder.empty() || programFolder.empty()) return String();
  String start = ResolvePath(u".", [] { return g_startingFolder; });
  String program = ResolvePath(u".", [&] { return programFolder; });
  if (platform::NamesIgnoreCase()) {
    start = ToUpperCase(start);
    program = ToUpperCase(program);
  }
  return start == program ? String() : programFolder;
}

// The trap of a relative path: it is taken from the program's folder, and
// the file the user meant lies in the folder the run was started from.
String RelativeTrap(const String& path, OpenRole role) {
  const String programFolder = ProgramFolderIfElsewhere();
  if (!IsRelative(path) || programFolder.empty()) return String();
  const String fromStart = ResolvePath(path, [] { return g_startingFolder; });
  const bool there = role == OpenRole::kTarget ? platform::DescribePath(FolderOf(fromStart)).directory
                                               : platform::DescribePath(fromStart).exists;
  if (!there) return String();
  // The line before the pass has said where relative paths are taken from.
  return role == OpenRole::kTarget
             ? u"To write it in the folder the run was started in, give the full path, " + ShownPath(fromStart) +
                   u".\n"
             : u"It is in the folder the run was started in: give the full path, " + ShownPath(fromStart) + u".\n";
}

String NotAFolder() { return u"A part of its path before the file name is a file, not a folder: check the path.\n"; }

// Of a path that names nothing: which part of it is missing or shut.
String MissingReason(const String& path, OpenRole role, platform::PathTrouble trouble) {
  if (trouble == platform::PathTrouble::kNotFolder) return NotAFolder();
  if (trouble == platform::PathTrouble::kNoEntry) {
    // The deepest folder on the way that the system can still see is the one
    // that cannot be entered.
    String folder = FolderOf(path);
    while (platform::DiagnosePath(folder) != platform::PathTrouble::kNone && folder != RootPrefix(folder)) {
      folder = FolderOf(folder);
    }
    return u"The folder " + ShownPath(folder) +
           u" cannot be entered: permission is denied. Get permission for it, or use another folder.\n";
  }
  if (trouble != platform::PathTrouble::kMissing) return String();
  const String trap = RelativeTrap(path, role);
  if (!trap.empty()) return trap;
  const String folder = FolderOf(path);
  const platform::PathFacts folderFacts = platform::DescribePath(folder);
  if (!folder.empty() && folderFacts.exists && !folderFacts.directory) return NotAFolder();
  if (!folder.empty() && !folderFacts.directory) return u"The folder " + ShownPath(folder) + u" does not exist.\n";
  if (role == OpenRole::kTarget) return String();
  return IsRelative(path) ? u"There is no such file: check the name, or give the full path.\n"
                          : u"There is no such file: check the name.\n";
}

String HintReason(const String& path, OpenHint hint) {
  switch (hint) {
    case OpenHint::kStandardStream:
      return u"It is where this run's messages go (standard output or standard error), and the archive would mix "
             u"with them: give another file name, or send the messages elsewhere.\n";
    case OpenHint::kNoScratchFile:
      return u"No new file can be made in the folder " + ShownPath(FolderOf(path)) +
             u" (it is read-only or full): make it writable, or give a path in another folder.\n";
    case OpenHint::kNoFreeScratchName:
      return u"The " + DecimalString(limits::kScratchNames) + u" scratch file names tried beside it (" +
             u".lzhdat-<number>-<n>.tmp) are all taken: delete those that no run is using, "
             u"then try again.\n";
    case OpenHint::kNone:
      break;
  }
  return String();
}

// What the file system tells of path itself.
String FileSystemReason(const String& path, OpenRole role) {
  const String name = WithForwardSlashes(path);
  const platform::PathFacts facts = platform::DescribePath(name);
  if (!facts.exists) return MissingReason(path, role, platform::DiagnosePath(name));
  if (facts.directory) {
    return role == OpenRole::kTarget ? u"It is a folder, not a file: give the path of the file to write.\n"
                                     : u"It is a folder, not a file: give the path of one archive in it.\n";
  }
  if (!facts.regular) {
    return role == OpenRole::kArchive ? u"It is no regular file (a pipe or a device), which cannot be converted in "
                                        u"place: give a second file name for a converted copy.\n"
                                      : String();
  }
  if (role != OpenRole::kTarget && platform::FileLength(name) > limits::kLargestFile) {
    return u"It is too large: lzhdat opens files of less than " + limits::LargestFileText() + u" (" +
           DecimalString(limits::kLargestFile + 1) + u" bytes).\n";
  }
  if (role != OpenRole::kTarget && !platform::CanReadExisting(name)) {
    return u"It cannot be read: permission to read it is denied. Get read permission for it, then try again.\n";
  }
  if (role != OpenRole::kSource && platform::HeldByAnotherProgram(name)) {
    return u"It cannot be written: another program is using it. Close that program, then try again.\n";
  }
  if (role != OpenRole::kSource && !platform::CanWriteExisting(name)) {
    return u"It cannot be written: it is read-only, or permission to write it is denied. Make it writable, then "
           u"try again.\n";
  }
  return String();
}

}  // namespace

void RememberStartingFolder(const String& folder) { g_startingFolder = folder; }

String OpenFailureReason(const String& path, OpenRole role, OpenHint hint) {
  if (path.empty()) return String();
  if (IsDeviceName(path)) {
    return u"It names a device, not a file: Windows keeps CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, with "
           u"any extension and in any folder, for its devices. Give another file name.\n";
  }
  // Where the messages go is no fault of the file itself.
  if (hint == OpenHint::kStandardStream) return HintReason(path, hint);
  const String found = FileSystemReason(path, role);
  return found.empty() ? HintReason(path, hint) : found;
}

void ReportOpenFailureReason(const String& path, OpenRole role, OpenHint hint) {
  const String reason = OpenFailureReason(path, role, hint);
  if (!reason.empty()) PutStderr(reason);
}

String RelativePathsLine(const std::vector<String>& paths) {
  const String programFolder = ProgramFolderIfElsewhere();
  if (programFolder.empty()) return String();
  for (const String& path : paths) {
    if (!path.empty() && IsRelative(path)) {
      return u"Relative paths are taken from the program's folder, " + ShownPath(NormaliseSeparators(programFolder)) +
             u", not from the folder the run was started in.\n";
    }
  }
  return String();
}

}  // namespace lzhdat
