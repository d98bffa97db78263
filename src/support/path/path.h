// Path text: one absolute, normalised form for the same-file test, and the
// last component of a path. Pure text operations with Windows path rules
// ("/" and "\" alike, drive names before ":", network paths after "//");
// nothing here touches the file system, and letter case passes unchanged.
#pragma once

#include <functional>

#include "support/text/string.h"

namespace lzhdat {

// The current directory as the platform reports it, in its own form.
using CurrentDirectoryQuery = std::function<String()>;

// Every "\" becomes "/"; "//srv" gets a closing "/"; a drive name without a
// following "/" gets one ("C:a" becomes "C:/a").
String NormaliseSeparators(const String& path);

// The root of a normalised path ("//srv/", "C:/", "/"), or empty when relative.
String RootPrefix(const String& path);

// The absolute, normalised form of path: a relative path is taken against the
// current directory, "." and empty segments vanish, ".." never climbs above the
// root. A path that begins with a single "/" gets the current drive in front of
// it when the current directory has one; otherwise "/" is its root.
String ResolvePath(const String& path);
String ResolvePath(const String& path, const CurrentDirectoryQuery& currentDirectory);

// The folder that holds path, absolute (a relative path is taken against the
// current directory) and without the \\?\ that Windows puts before a final
// path; a root stays itself.
String FolderOf(const String& path);

// The text after the last separator; the whole path when it has none.
String StripDirectory(const String& path);

}  // namespace lzhdat
