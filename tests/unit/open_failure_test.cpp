// Why a file could not be opened: asked of the file system after the fact,
// with the program's folder current and the starting folder remembered, as
// a run has them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/path/open_failure.h"
#include "unit/archive_builder.h"
#include "unit/test_support.h"

namespace lzhdat {
namespace {

using test::B;
using test::U;
using test::WriteFile;

std::string Narrow(const String& text) { return std::string(text.begin(), text.end()); }

class OpenFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buffer[4096];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    saved_ = buffer;
    program_ = dir_.path() + "/prog";
    caller_ = dir_.path() + "/caller";
    std::filesystem::create_directories(program_ + "/folder");
    std::filesystem::create_directories(caller_ + "/mods");
    WriteFile(program_ + "/here.lzh", B("x"));
    WriteFile(program_ + "/both.lzh", B("x"));
    WriteFile(caller_ + "/both.lzh", B("x"));
    WriteFile(caller_ + "/rel.lzh", B("x"));
    ASSERT_EQ(::chdir(program_.c_str()), 0);
    RememberStartingFolder(U(caller_));
  }
  void TearDown() override {
    RememberStartingFolder(String());
    ASSERT_EQ(::chdir(saved_.c_str()), 0);
  }

  test::TempDir dir_;
  std::string saved_;
  std::string program_;
  std::string caller_;
};

TEST_F(OpenFailureTest, SaysWhyAsFarAsTheFileSystemTells) {
  struct Case {
    const char* path;
    OpenRole role;
    std::string reason;  // the whole line; a text ending in "..." is its start
  };
  const std::string trap = "Relative paths are taken from the program's folder, ";
  const Case cases[] = {
      {"folder", OpenRole::kArchive, "It is a folder, not a file: give the path of one archive in it.\n"},
      {"folder", OpenRole::kSource, "It is a folder, not a file: give the path of one archive in it.\n"},
      {"folder", OpenRole::kTarget, "It is a folder, not a file: give the path of the file to write.\n"},
      {"none.lzh", OpenRole::kSource, "There is no such file: check the name, or give the full path.\n"},
      {"none.lzh", OpenRole::kArchive, "There is no such file: check the name, or give the full path.\n"},
      {"gone/out.dat", OpenRole::kTarget, "The folder ..."},
      {"gone/none.lzh", OpenRole::kSource, "The folder ..."},
      {"rel.lzh", OpenRole::kSource, trap + "..."},
      {"rel.lzh", OpenRole::kArchive, trap + "..."},
      {"mods/new.dat", OpenRole::kTarget, trap + "..."},
      {"./mods/../rel.lzh", OpenRole::kArchive, trap + "..."},
      // Nothing more to say: the file is there and can be written (a file
      // of 2 GiB, say, which the opener refuses for its size).
      {"here.lzh", OpenRole::kArchive, ""},
      {"both.lzh", OpenRole::kSource, ""},
      // A new target beside the program fails when its folder cannot be
      // written (installed in /usr/local/bin): the trap again.
      {"new.dat", OpenRole::kTarget, trap + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string got = Narrow(OpenFailureReason(U(c.path), c.role));
    const std::size_t dots = c.reason.rfind("...");
    if (dots != std::string::npos && dots + 3 == c.reason.size()) {
      EXPECT_EQ(got.substr(0, dots), c.reason.substr(0, dots));
      EXPECT_EQ(got.substr(got.size() - 2), ".\n");
    } else {
      EXPECT_EQ(got, c.reason);
    }
  }
#ifndef _WIN32
  EXPECT_EQ(Narrow(OpenFailureReason(u"rel.lzh", OpenRole::kSource)),
            trap + "\"" + program_ + "\", not from the folder the run was started in: give the full path, \"" +
                caller_ + "/rel.lzh\".\n");
  EXPECT_EQ(Narrow(OpenFailureReason(u"mods/new.dat", OpenRole::kTarget)),
            trap + "\"" + program_ + "\", not from the folder the run was started in: give the full path, \"" +
                caller_ + "/mods/new.dat\".\n");
  EXPECT_EQ(Narrow(OpenFailureReason(u"gone/out.dat", OpenRole::kTarget)),
            "The folder \"" + program_ + "/gone\" does not exist.\n");
#endif
  EXPECT_EQ(Narrow(OpenFailureReason(U(program_ + "/new.dat"), OpenRole::kTarget)), "");
  // Started in the program's own folder there is no trap to tell of.
  RememberStartingFolder(U(program_));
  EXPECT_EQ(Narrow(OpenFailureReason(u"rel.lzh", OpenRole::kSource)),
            "There is no such file: check the name, or give the full path.\n");
}

TEST_F(OpenFailureTest, AFileThatCannotBeWritten) {
  WriteFile(program_ + "/locked.lzh", B("x"));
  ASSERT_EQ(::chmod((program_ + "/locked.lzh").c_str(), 0444), 0);
  const auto check = [] {
    const std::string reason =
        "It cannot be written: it is read-only, or another program is using it. Make it writable or close that "
        "program, then try again.\n";
    EXPECT_EQ(Narrow(OpenFailureReason(u"locked.lzh", OpenRole::kArchive)), reason);
    EXPECT_EQ(Narrow(OpenFailureReason(u"locked.lzh", OpenRole::kTarget)), reason);
    EXPECT_EQ(Narrow(OpenFailureReason(u"locked.lzh", OpenRole::kSource)), "");
  };
#ifndef _WIN32
  // Where the check runs as an ordinary user, who must reach the folders.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
#endif
  test::CheckAsOrdinaryUser(check);
}

}  // namespace
}  // namespace lzhdat
