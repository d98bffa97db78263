// Why a file could not be opened: asked of the file system after the fact,
// with the program's folder current and the starting folder remembered, as
// a run has them.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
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

// Cuts each UTF-16 unit down to one char, which keeps ASCII text only; the messages and the
// temporary paths compared here must therefore be ASCII.
std::string Narrow(const String& text) { return std::string(text.begin(), text.end()); }

// Lays out two sibling folders: prog, which becomes the current folder, and caller, which is
// remembered as the one the run was started in. A relative path is looked up in the first, and the
// advice under test concerns files found in the second. Both settings belong to the whole process,
// so TearDown has to undo them.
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
    // The names tell where a file lies: here.lzh only in prog, rel.lzh only in caller, both.lzh in
    // both. The folder mods exists only in caller, and "gone" in neither.
    WriteFile(program_ + "/here.lzh", B("x"));
    WriteFile(program_ + "/both.lzh", B("x"));
    WriteFile(caller_ + "/both.lzh", B("x"));
    WriteFile(caller_ + "/rel.lzh", B("x"));
    ASSERT_EQ(::chdir(program_.c_str()), 0);
    RememberStartingFolder(U(caller_));
  }
  void TearDown() override {
    // The remembered folder outlives the fixture object and is emptied so that later tests do not
    // get its advice. The current folder is restored before dir_ is destroyed, as members are
    // destroyed after TearDown.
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
  const std::string trap = "It is in the folder the run was started in: give the full path, ";
  const std::string trapTarget = "To write it in the folder the run was started in, give the full path, ";
  // The role decides what a missing file means. A source or archive that is not there is an error
  // in itself, and if caller has it the answer points there. A target may well be new, so what
  // counts is its folder: "gone" exists nowhere and is named as missing, while mods exists in
  // caller and brings the advice to give the full path.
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
      {"mods/new.dat", OpenRole::kTarget, trapTarget + "..."},
      {"./mods/../rel.lzh", OpenRole::kArchive, trap + "..."},
      // Nothing more to say: the file is there and can be written (a file
      // of 2 GiB, say, which the opener refuses for its size).
      {"here.lzh", OpenRole::kArchive, ""},
      {"both.lzh", OpenRole::kSource, ""},
      // A new target beside the program fails when its folder cannot be
      // written (installed in /usr/local/bin): the trap again.
      {"new.dat", OpenRole::kTarget, trapTarget + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string got = Narrow(OpenFailureReason(U(c.path), c.role));
    // The dots count as a wildcard only at the very end of the text: in "The folder ..." they are
    // found at 11, and 11 + 3 is its length of 14. Then the start and the closing full stop are
    // compared, and the path between them is left open.
    const std::size_t dots = c.reason.rfind("...");
    if (dots != std::string::npos && dots + 3 == c.reason.size()) {
      EXPECT_EQ(got.substr(0, dots), c.reason.substr(0, dots));
      EXPECT_EQ(got.substr(got.size() - 2), ".\n");
    } else {
      EXPECT_EQ(got, c.reason);
    }
  }
#ifndef _WIN32
  // The loop above left the paths in the messages open; these three lines check them in full.
  EXPECT_EQ(Narrow(OpenFailureReason(u"rel.lzh", OpenRole::kSource)), trap + "\"" + caller_ + "/rel.lzh\".\n");
  EXPECT_EQ(Narrow(OpenFailureReason(u"mods/new.dat", OpenRole::kTarget)),
            trapTarget + "\"" + caller_ + "/mods/new.dat\".\n");
  EXPECT_EQ(Narrow(OpenFailureReason(u"gone/out.dat", OpenRole::kTarget)),
            "The folder \"" + program_ + "/gone\" does not exist.\n");
#endif
  // The same new target as in the table, but with its full path: the starting folder plays no part
  // in it, so nothing is left to say.
  EXPECT_EQ(Narrow(OpenFailureReason(U(program_ + "/new.dat"), OpenRole::kTarget)), "");
  // Started in the program's own folder there is no trap to tell of.
  RememberStartingFolder(U(program_));
  EXPECT_EQ(Narrow(OpenFailureReason(u"rel.lzh", OpenRole::kSource)),
            "There is no such file: check the name, or give the full path.\n");
}

TEST_F(OpenFailureTest, AFileThatCannotBeWritten) {
  WriteFile(program_ + "/locked.lzh", B("x"));
  ASSERT_EQ(::chmod((program_ + "/locked.lzh").c_str(), 0444), 0);
  // Handed to CheckAsOrdinaryUser because root passes over permission bits, and none of these
  // refusals would then arise. An archive is converted in place and needs both reading and
  // writing, a target needs writing and a source reading, so a read-only source gives no reason.
  const auto check = [this] {
    const std::string reason =
        "It cannot be written: it is read-only, or permission to write it is denied. Make it writable, then try "
        "again.\n";
    EXPECT_EQ(Narrow(OpenFailureReason(u"locked.lzh", OpenRole::kArchive)), reason);
    EXPECT_EQ(Narrow(OpenFailureReason(u"locked.lzh", OpenRole::kTarget)), reason);
    EXPECT_EQ(Narrow(OpenFailureReason(u"locked.lzh", OpenRole::kSource)), "");
#ifndef _WIN32
    const std::string unreadable =
        "It cannot be read: permission to read it is denied. Get read permission for it, then try again.\n";
    EXPECT_EQ(Narrow(OpenFailureReason(u"writeonly.lzh", OpenRole::kSource)), unreadable);
    EXPECT_EQ(Narrow(OpenFailureReason(u"writeonly.lzh", OpenRole::kArchive)), unreadable);
    EXPECT_EQ(Narrow(OpenFailureReason(u"shut/a.lzh", OpenRole::kSource)),
              "The folder \"" + Narrow(U(program_)) + "/shut\" cannot be entered: permission is denied. Get "
              "permission for it, or use another folder.\n");
    // The message names shut and not shut/deeper: it is the first folder on the way that cannot be
    // entered.
    EXPECT_EQ(Narrow(OpenFailureReason(u"shut/deeper/a.lzh", OpenRole::kTarget)),
              "The folder \"" + Narrow(U(program_)) + "/shut\" cannot be entered: permission is denied. Get "
              "permission for it, or use another folder.\n");
#endif
  };
#ifndef _WIN32
  WriteFile(program_ + "/writeonly.lzh", B("x"));
  ASSERT_EQ(::chmod((program_ + "/writeonly.lzh").c_str(), 0200), 0);
  std::filesystem::create_directories(program_ + "/shut/deeper");
  // Mode 0600 lacks the search bit, without which nothing below the folder can be reached. It is
  // set after deeper is made, since that could not be created under it by an ordinary user.
  ASSERT_EQ(::chmod((program_ + "/shut").c_str(), 0600), 0);
  // Where the check runs as an ordinary user, who must reach the folders.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
#endif
  test::CheckAsOrdinaryUser(check);
#ifndef _WIN32
  // Gives the search bit back, so that an ordinary user can reach and delete what lies in the
  // folder.
  ASSERT_EQ(::chmod((program_ + "/shut").c_str(), 0700), 0);
#endif
}

// What only the pass saw, and what the file system tells of files that exist
// but cannot serve.
TEST_F(OpenFailureTest, HintsSizesAndKinds) {
#ifndef _WIN32
  // Nobody writes to this pipe, so opening it for reading in the usual way would wait without end;
  // the answer has to come from the kind of file.
  ASSERT_EQ(::mkfifo((program_ + "/pipe").c_str(), 0600), 0);
#endif
  {
    std::FILE* big = std::fopen((program_ + "/big.lzh").c_str(), "wb");
    ASSERT_NE(big, nullptr);
    std::fclose(big);
    // 1 << 31 is 2147483648, the smallest size that is refused. The shift is done in uintmax_t
    // because it would not fit a 32-bit int. The file is grown by its length, with no data
    // written.
    std::filesystem::resize_file(program_ + "/big.lzh", std::uintmax_t{1} << 31);
  }
  struct Case {
    const char* path;
    OpenRole role;
    OpenHint hint;
    std::string reason;
  };
  // The hint tells what the file system cannot. Without one, here.lzh has nothing wrong with it,
  // and out.dat, a new relative target, would get the starting-folder advice that new.dat gets in
  // the first test; with a hint, its message comes instead.
  const Case cases[] = {
      {"big.lzh", OpenRole::kSource, OpenHint::kNone,
       "It is too large: lzhdat opens files of less than 2 GiB (2147483648 bytes).\n"},
      {"big.lzh", OpenRole::kArchive, OpenHint::kNone,
       "It is too large: lzhdat opens files of less than 2 GiB (2147483648 bytes).\n"},
      {"out.dat", OpenRole::kTarget, OpenHint::kStandardStream,
       "It is where this run's messages go (standard output or standard error), and the archive would mix with "
       "them: give another file name, or send the messages elsewhere.\n"},
#ifndef _WIN32
      {"/out.dat", OpenRole::kTarget, OpenHint::kNoScratchFile,
       "No new file can be made in the folder \"/\"" 
           " (it is read-only or full): make it writable, or give a path in another folder.\n"},
      {"here.lzh", OpenRole::kTarget, OpenHint::kNoFreeScratchName,
       "The 100 scratch file names tried beside it (.lzhdat-<number>-<n>.tmp) are all taken: delete those that "
       "no run is using, then try again.\n"},
      // The full path is advice for a relative path only.
      {"/nowhere-lzhdat/none.lzh", OpenRole::kSource, OpenHint::kNone, "The folder \"/nowhere-lzhdat\" does not exist.\n"},
#endif
      {"here.lzh/x.lzh", OpenRole::kSource, OpenHint::kNone,
       "A part of its path before the file name is a file, not a folder: check the path.\n"},
#ifndef _WIN32
      {"pipe", OpenRole::kArchive, OpenHint::kNone,
       "It is no regular file (a pipe or a device), which cannot be converted in place: give a second file name "
       "for a converted copy.\n"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Narrow(OpenFailureReason(U(c.path), c.role, c.hint)), c.reason);
  }
  EXPECT_EQ(Narrow(OpenFailureReason(U(program_ + "/none.lzh"), OpenRole::kArchive)),
            "There is no such file: check the name.\n");
  // Windows opens a device for these names wherever they stand.
  const std::string device =
      "It names a device, not a file: Windows keeps CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, with any "
      "extension and in any folder, for its devices. Give another file name.\n";
  // Covers upper, lower and mixed case, a folder in front, and two extensions, where the part
  // before the first dot counts. Elsewhere than on Windows these are ordinary names and must not
  // get the device message.
  for (const char* name : {"CON", "nul.dat", "C:\\Mods\\com1.lzh", "Lpt9", "aux.tar.gz"}) {
    SCOPED_TRACE(name);
#ifdef _WIN32
    EXPECT_EQ(Narrow(OpenFailureReason(U(name), OpenRole::kTarget)), device);
#else
    EXPECT_NE(Narrow(OpenFailureReason(U(name), OpenRole::kTarget)), device);
#endif
  }
  // Near misses that are ordinary names on Windows too: a longer word, the numbers 0 and 10
  // outside 1 to 9, and no number.
  for (const char* name : {"CONSOLE.LZH", "COM0", "LPT10", "com.lzh"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(Narrow(OpenFailureReason(U(name), OpenRole::kTarget)), device);
  }
}

}  // namespace
}  // namespace lzhdat
