/*
 * Checks the path functions on their text alone, mostly with tables of a path and its expected
 * form. ResolvePath gets its current directory from a callback, so drive, network and Linux
 * directories can be tried on one machine, and the callback counts how often it is asked. One test
 * leaves the callback out and compares with the real directory of the process. The remaining tests
 * take NormaliseSeparators, RootPrefix and StripDirectory on their own. No file has to exist under
 * the names used.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/path/path.h"
#include "support/text/string.h"

namespace lzhdat {
namespace {

std::string Narrow(const String& text) { return std::string(text.begin(), text.end()); }

// Shared by the tables of the other path functions too; expected is the text that the function
// under test must give.
struct ResolveCase {
  const char16_t* path;
  const char16_t* expected;
};

// Resolves every case under one reported current directory, and checks that
// the directory was asked for at most once per call.
void ExpectResolved(const char16_t* current, const std::vector<ResolveCase>& cases) {
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE("current \"" + Narrow(current) + "\", path \"" + Narrow(c.path) + "\"");
    int queries = 0;
    // Captures by reference, so the count belongs to this one case and starts again at 0 for the
    // next.
    const String result = ResolvePath(c.path, [&] {
      ++queries;
      return String(current);
    });
    EXPECT_EQ(Narrow(result), Narrow(c.expected));
    EXPECT_LE(queries, 1);
  }
}

TEST(PathResolveTest, RelativeAndAbsolutePathsUnderADriveDirectory) {
  // A step up at the root stays there: from C:/Work/Tools the path ../../../a.lzh drops Tools,
  // then Work, then nothing, and gives C:/a.lzh. A path such as C:a.lzh starts at the root of its
  // drive, not in the current directory. The server is part of the root, so ".." can remove a
  // share but not //srv/. Text before a colon is a drive in a:b, but not when a slash comes first
  // or a second colon follows. The case of letters is kept, and "..." is an ordinary name.
  ExpectResolved(u"C:\\Work\\Tools",
                 {
                     {u"", u"C:/Work/Tools"},
                     {u".", u"C:/Work/Tools"},
                     {u"a.lzh", u"C:/Work/Tools/a.lzh"},
                     {u"Data\\A.LZH", u"C:/Work/Tools/Data/A.LZH"},
                     {u"data/./a.lzh", u"C:/Work/Tools/data/a.lzh"},
                     {u"data//a.lzh", u"C:/Work/Tools/data/a.lzh"},
                     {u"data\\a.lzh\\", u"C:/Work/Tools/data/a.lzh"},
                     {u"dir/.../a", u"C:/Work/Tools/dir/.../a"},
                     {u"..", u"C:/Work"},
                     {u"../a.lzh", u"C:/Work/a.lzh"},
                     {u"../../a.lzh", u"C:/a.lzh"},
                     {u"../../../a.lzh", u"C:/a.lzh"},
                     {u"x/..", u"C:/Work/Tools"},
                     {u"..\\..", u"C:/"},
                     {u"c:\\Dos\\A.LZH", u"c:/Dos/A.LZH"},
                     {u"C:\\DOS\\a.lzh", u"C:/DOS/a.lzh"},
                     {u"C:", u"C:/"},
                     {u"C:a.lzh", u"C:/a.lzh"},
                     {u"D:x\\y", u"D:/x/y"},
                     {u"C:\\Games\\..", u"C:/"},
                     {u"C:\\..\\a.lzh", u"C:/a.lzh"},
                     {u"/", u"C:/"},
                     {u"/a.lzh", u"C:/a.lzh"},
                     {u"\\a.lzh", u"C:/a.lzh"},
                     {u"\\Games\\..\\a.lzh", u"C:/a.lzh"},
                     {u"\\\\srv\\share\\a.lzh", u"//srv/share/a.lzh"},
                     {u"//srv", u"//srv/"},
                     {u"//srv/share/..", u"//srv/"},
                     {u"//srv/share/../../a.lzh", u"//srv/a.lzh"},
                     {u"a:b", u"a:/b"},
                     {u"x/y:z", u"C:/Work/Tools/x/y:z"},
                     {u"a::b", u"C:/Work/Tools/a::b"},
                 });
}

TEST(PathResolveTest, SixSpellingsOfOneFileResolveAlike) {
  const char16_t* expected = u"C:/Work/Tools/a.lzh";
  // The fifth spelling agrees only because a drive without a slash is read from its root:
  // C:Work\Tools becomes C:/Work/Tools.
  ExpectResolved(u"C:\\Work\\Tools", {
                                         {u"a.lzh", expected},
                                         {u".\\a.lzh", expected},
                                         {u"..\\Tools\\a.lzh", expected},
                                         {u"C:\\Work\\Tools\\a.lzh", expected},
                                         {u"C:Work\\Tools\\a.lzh", expected},
                                         {u"/Work/Tools/a.lzh", expected},
                                     });
}

TEST(PathResolveTest, CurrentDirectoryAtADriveRoot) {
  // The root already ends in a slash, so joining must not add a second one.
  ExpectResolved(u"C:\\", {
                              {u"", u"C:/"},
                              {u"a.lzh", u"C:/a.lzh"},
                              {u"x/..", u"C:/"},
                              {u"..", u"C:/"},
                          });
}

TEST(PathResolveTest, NetworkCurrentDirectoryHasTheServerAsItsRoot) {
  ExpectResolved(u"\\\\srv\\share\\dir", {
                                             {u"a.lzh", u"//srv/share/dir/a.lzh"},
                                             {u"..", u"//srv/share"},
                                             {u"../../a", u"//srv/a"},
                                             {u"../../../a", u"//srv/a"},
                                             // No drive to put in front: "/" stays the root.
                                             {u"/a.lzh", u"/a.lzh"},
                                         });
}

// Linux reports a current directory without a drive; "/" alone is the root.
TEST(PathResolveTest, CurrentDirectoryWithoutADrive) {
  ExpectResolved(u"/x", {
                            {u"a.lzh", u"/x/a.lzh"},
                            {u"/x/a.lzh", u"/x/a.lzh"},
                            {u"\\x\\a.lzh", u"/x/a.lzh"},
                            {u"", u"/x"},
                            {u"..", u"/"},
                            {u"../../a", u"/a"},
                            {u"/", u"/"},
                            {u"/../a", u"/a"},
                            {u"//srv/a", u"//srv/a"},
                        });
  // A plain join would give //a.lzh, which reads as a server name and not as a file in the root.
  ExpectResolved(u"/", {
                           {u"a.lzh", u"/a.lzh"},
                           {u"..", u"/"},
                       });
}

// The directory is a fact from outside: asked for only when the path needs it.
TEST(PathResolveTest, AsksForTheCurrentDirectoryOnlyWhenThePathNeedsIt) {
  struct Case {
    const char16_t* path;
    int queries;
  };
  // A leading slash still needs the current directory, because the drive to put in front comes
  // from there. A drive or a server brings its own root, so the callback must not run at all.
  const Case cases[] = {
      {u"a.lzh", 1}, {u"", 1}, {u"..", 1}, {u"/a.lzh", 1}, {u"\\a.lzh", 1},
      {u"C:\\a.lzh", 0}, {u"C:a.lzh", 0}, {u"//srv/a", 0}, {u"\\\\srv", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    int queries = 0;
    ResolvePath(c.path, [&] {
      ++queries;
      return String(u"C:\\Work");
    });
    EXPECT_EQ(queries, c.queries);
  }
}

TEST(PathResolveTest, DefaultQueryIsTheProcessCurrentDirectory) {
  char buffer[4096];
  ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
#ifdef _WIN32  // reported with "\\", resolved with "/"
  std::replace(buffer, buffer + std::strlen(buffer), '\\', '/');
#endif
  const std::string cwd(buffer);
  // In the root the directory already ends in the slash that is otherwise added.
  const std::string joined = cwd == "/" ? "/a.lzh" : cwd + "/a.lzh";
  EXPECT_EQ(Narrow(ResolvePath(u"a.lzh")), joined);
  EXPECT_EQ(Narrow(ResolvePath(u"sub/../a.lzh")), joined);
}

TEST(PathNormaliseTest, SeparatorsAndDriveSlash) {
  // Only the spelling changes: backslashes turn, and a drive or a bare server gets its closing
  // slash. A drive may have more than one letter, as Drive:x shows, and an empty path stays empty.
  const ResolveCase cases[] = {
      {u"a\\b/c", u"a/b/c"},     {u"\\\\srv", u"//srv/"},   {u"//srv/x", u"//srv/x"},
      {u"C:", u"C:/"},           {u"C:a.lzh", u"C:/a.lzh"}, {u"C:a/b", u"C:/a/b"},
      {u"C:/a", u"C:/a"},        {u"x/y:z", u"x/y:z"},      {u"a::b", u"a::b"},
      {u"Drive:x", u"Drive:/x"}, {u"", u""},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    EXPECT_EQ(Narrow(NormaliseSeparators(c.path)), Narrow(c.expected));
  }
}

TEST(PathRootPrefixTest, ThreeKindsOfRootAndRelativePaths) {
  // The input is expected in normalised form: //srv without its closing slash has no root here,
  // and a colon after a slash, as in x/y:/z, makes no drive.
  const ResolveCase cases[] = {
      {u"//srv/share/a", u"//srv/"}, {u"//srv", u""},  {u"C:/x", u"C:/"}, {u"Drive:/x", u"Drive:/"},
      {u"/x/y", u"/"},               {u"x/y:/z", u""}, {u"a.lzh", u""},   {u"", u""},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    EXPECT_EQ(Narrow(RootPrefix(c.path)), Narrow(c.expected));
  }
}

TEST(PathStripDirectoryTest, LastComponent) {
  // Nothing is resolved, so x/.. gives "..". A path that ends in its folder, drive or server
  // leaves no name and gives an empty text.
  const ResolveCase cases[] = {
      {u"C:\\Games\\conv.exe", u"conv.exe"},
      {u"conv.exe", u"conv.exe"},
      {u"C:conv.exe", u"conv.exe"},
      {u"a\\b/c", u"c"},
      {u"dir\\", u""},
      {u"C:", u""},
      {u"//srv", u""},
      {u"", u""},
      {u"x/..", u".."},
      {u"/usr/bin/lzhdat", u"lzhdat"},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    EXPECT_EQ(Narrow(StripDirectory(c.path)), Narrow(c.expected));
  }
}

}  // namespace
}  // namespace lzhdat
