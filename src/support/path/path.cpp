// Path resolution for the same-file test, and the last component of a path.
#include "support/path/path.h"

#include "platform/platform.h"

namespace lzhdat {
namespace {

bool StartsWith(const String& text, const char16_t* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsRoot(const String& path) { return !path.empty() && path == RootPrefix(path); }

// The drive of the current directory as reported, or nothing when it has no
// drive root (a network directory, or a system without drive letters).
bool CurrentDrive(const String& reported, String& drive) {
  // Normalising first gives every kind of root a closing "/", so a first character of "/" marks
  // both "//srv/" and a plain "/". On false, drive is left untouched.
  const String root = RootPrefix(NormaliseSeparators(reported));
  if (root.empty() || root[0] == u'/') return false;
  drive = root.substr(0, root.find(u':'));
  return true;
}

void ApplySegment(String& result, const String& segment) {
  if (segment.empty() || segment == u".") return;
  if (segment == u"..") {
    if (IsRoot(result)) return;
    const String root = RootPrefix(result);
    const std::size_t cut = result.rfind(u'/');
    // Cutting at the last "/" must not eat the root's own: for "C:/a" the cut is 2, below the
    // root's size of 3, so the result is "C:/" and not "C:".
    result = (cut == String::npos || cut < root.size()) ? root : result.substr(0, cut);
    return;
  }
  if (!result.empty() && result.back() != u'/') result += u'/';
  result += segment;
}

}  // namespace

String NormaliseSeparators(const String& path) {
  String result = WithForwardSlashes(path);
  if (StartsWith(result, u"//")) {
    // The search starts past the two leading slashes, which would otherwise count as the server's
    // end.
    if (result.find(u'/', 2) == String::npos) result += u'/';
    return result;
  }
  const std::size_t colon = result.find(u':');
  if (colon == String::npos) return result;
  if (colon + 1 < result.size() && result[colon + 1] == u':') return result;
  const std::size_t slash = result.find(u'/');
  // "C:a" has no slash and becomes "C:/a"; in "a/b:c" the slash at 1 comes before the colon at 3,
  // so that colon names no drive and the text stays.
  if (slash == String::npos || slash > colon + 1) result.insert(result.begin() + static_cast<std::ptrdiff_t>(colon + 1), u'/');
  return result;
}

String RootPrefix(const String& path) {
  if (StartsWith(path, u"//")) {
    const std::size_t slash = path.find(u'/', 2);
    return slash == String::npos ? String() : path.substr(0, slash + 1);
  }
  const std::size_t colon = path.find(u':');
  const std::size_t slash = path.find(u'/');
  if (colon != String::npos && slash != String::npos && slash == colon + 1) return path.substr(0, slash + 1);
  if (StartsWith(path, u"/")) return u"/";
  return String();
}

String ResolvePath(const String& path) {
  return ResolvePath(path, [] { return platform::CurrentDirectory(); });
}

String ResolvePath(const String& path, const CurrentDirectoryQuery& currentDirectory) {
  String rest = WithForwardSlashes(path);
  if (StartsWith(rest, u"/") && !StartsWith(rest, u"//")) {
    String drive;
    // Done before the root is taken, or "/" itself would become the root: with "C:/x" current,
    // "/a" turns into "C:/a".
    if (CurrentDrive(currentDirectory(), drive)) rest = drive + u":" + rest;
  }
  rest = NormaliseSeparators(rest);

  String result = RootPrefix(rest);
  if (!result.empty()) {
    rest.erase(0, result.size());
  } else {
    result = NormaliseSeparators(currentDirectory());
  }

  // The closing "/" lets the loop reach the last segment too; a doubled one only yields an empty
  // segment, which is skipped.
  rest += u'/';
  std::size_t begin = 0;
  for (std::size_t end = rest.find(u'/'); end != String::npos; end = rest.find(u'/', begin)) {
    ApplySegment(result, rest.substr(begin, end - begin));
    begin = end + 1;
  }
  return result;
}

String FolderOf(const String& path) {
  String plain = WithForwardSlashes(path);
  // Tested before the shorter prefix, which it also matches: "//?/UNC/srv/f" loses 8 characters
  // and becomes "//srv/f".
  if (StartsWith(plain, u"//?/UNC/")) {
    plain = u"//" + plain.substr(8);
  } else if (StartsWith(plain, u"//?/")) {
    plain = plain.substr(4);
  }
  const String resolved = ResolvePath(plain);
  const String root = RootPrefix(resolved);
  const std::size_t slash = resolved.rfind(u'/');
  // For "C:/a" the last slash belongs to the root, so the root is returned with it.
  if (slash == String::npos || slash + 1 <= root.size()) return root;
  return resolved.substr(0, slash);
}

String StripDirectory(const String& path) {
  // Normalising splits off a drive name as well: "C:a" gives "a". A path that ends in a separator
  // gives an empty string.
  const String normalised = NormaliseSeparators(path);
  const std::size_t slash = normalised.rfind(u'/');
  return slash == String::npos ? normalised : normalised.substr(slash + 1);
}

}  // namespace lzhdat
