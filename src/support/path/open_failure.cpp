#include "support/path/open_failure.h"

#include "platform/platform.h"
#include "support/path/path.h"
#include "support/text/console.h"

namespace lzhdat {
namespace {

String g_startingFolder;

// The folder that holds a resolved path; a root stays itself.
String FolderOf(const String& resolved) {
  const std::size_t slash = resolved.rfind(u'/');
  const String root = RootPrefix(resolved);
  if (slash == String::npos || slash + 1 <= root.size()) return root;
  return resolved.substr(0, slash);
}

bool IsRelative(const String& path) { return RootPrefix(NormaliseSeparators(path)).empty(); }

}  // namespace

void RememberStartingFolder(const String& folder) { g_startingFolder = folder; }

String ShownPath(const String& path) {
  String shown = path;
  for (char16_t& unit : shown) {
    if (unit == u'/') unit = platform::SeparatorShown();
  }
  return u"\"" + shown + u"\"";
}

String OpenFailureReason(const String& path, OpenRole role) {
  if (path.empty()) return String();
  const String name = WithForwardSlashes(path);
  const platform::PathFacts facts = platform::DescribePath(name);
  if (facts.directory) {
    return role == OpenRole::kTarget ? u"It is a folder, not a file: give the path of the file to write.\n"
                                     : u"It is a folder, not a file: give the path of one archive in it.\n";
  }
  if (facts.exists && role != OpenRole::kSource && facts.regular &&
      (!platform::CanWriteExisting(name) || platform::HeldByAnotherProgram(name))) {
    return u"It cannot be written: it is read-only, or another program is using it. Make it writable or close "
           u"that program, then try again.\n";
  }
  if (facts.exists) return String();

  // The trap of a relative path: it is taken from the program's folder,
  // and the file the user meant lies in the folder the run started from.
  const String programFolder = platform::CurrentDirectory();
  if (IsRelative(path) && !g_startingFolder.empty() && !programFolder.empty()) {
    const String fromStart = ResolvePath(path, [] { return g_startingFolder; });
    if (fromStart != ResolvePath(path, [&] { return programFolder; })) {
      const bool there = role == OpenRole::kTarget ? platform::DescribePath(FolderOf(fromStart)).directory
                                    : platform::DescribePath(fromStart).exists;
      if (there) {
        return u"Relative paths are taken from the program's folder, " + ShownPath(NormaliseSeparators(programFolder)) +
               u", not from the folder the run was started in: give the full path, " + ShownPath(fromStart) + u".\n";
      }
    }
  }
  const String folder = FolderOf(ResolvePath(path));
  if (!folder.empty() && !platform::DescribePath(folder).directory) {
    return u"The folder " + ShownPath(folder) + u" does not exist.\n";
  }
  if (role != OpenRole::kTarget) return u"There is no such file: check the name, or give the full path.\n";
  return String();
}

void ReportOpenFailureReason(const String& path, OpenRole role) {
  const String reason = OpenFailureReason(path, role);
  if (!reason.empty()) PutStderr(reason);
}

}  // namespace lzhdat
