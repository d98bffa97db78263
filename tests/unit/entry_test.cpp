#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/entry.h"
#include "support/path/open_failure.h"
#include "unit/archive_builder.h"
#include "unit/test_support.h"

namespace lzhdat {
namespace {

using test::B;
using test::U;
using test::Bytes;
using test::Concat;
using test::ConsoleCapture;
using test::Member;
using test::Named;
using test::ReadFile;
using test::WriteFile;

const std::string kBanner =
    "\nLZH to DAT converter for KESTRAVELMODRIN\n----------------------------------------\n\n";

std::string Narrow(const String& text) { return std::string(text.begin(), text.end()); }

std::vector<String> Arguments(const std::vector<std::string>& items) {
  std::vector<String> arguments;
  for (const std::string& item : items) arguments.push_back(U(item));
  return arguments;
}

std::string WorkingDirectory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

TEST(EntryProgramDirectoryTest, TextBeforeTheLastSeparator) {
  struct Case {
    const char16_t* file;
    const char16_t* directory;
  };
  const Case cases[] = {
      {u"C:\\Tools\\conv.exe", u"C:/Tools"},
      {u"C:\\conv.exe", u"C:/"},
      {u"C:/Tools/sub\\conv.exe", u"C:/Tools/sub"},
      {u"\\\\srv\\share\\conv.exe", u"//srv/share"},
      {u"/usr/local/bin/lzhdat", u"/usr/local/bin"},
      {u"/tool", u"/"},
      {u"conv", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.file));
    EXPECT_EQ(Narrow(ProgramDirectory(c.file)), Narrow(c.directory));
  }
}

// Every test runs in a scratch folder made current, so that relative
// arguments land there; the caller's directory comes back afterwards.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = WorkingDirectory();
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    // Started in the program's folder, unless a test says otherwise.
    RememberStartingFolder(U(dir_.path()));
  }
  void TearDown() override {
    RememberStartingFolder(String());
    ASSERT_EQ(::chdir(saved_.c_str()), 0);
  }

  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };

  static Outcome RunTool(const std::vector<std::string>& items, const TOwnWindow& window = TOwnWindow()) {
    ConsoleCapture console;
    const int status = RunEntryReportingErrors(Arguments(items), window);
    return {status, console.Stdout(), console.Stderr()};
  }

  std::vector<std::string> FolderContents() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const Bytes archive_ = Concat({Member(Named("README.TXT"), {}, B("hello")), {0}});
  const Bytes converted_ = Concat({Member(Named("readme.txt"), {}, B("hello")), {0}});
  test::TempDir dir_;
  std::string saved_;
};

TEST_F(EntryTest, EnterProgramDirectoryMakesTheProgramFolderCurrent) {
#ifdef _WIN32
  const std::filesystem::path program(_pgmptr);
#else
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
#endif
  EnterProgramDirectory();
  EXPECT_EQ(WorkingDirectory(), program.parent_path().string());
}

TEST_F(EntryTest, WrongArgumentCountPrintsBannerAndUsage) {
  WriteFile("a.lzh", archive_);
  struct Case {
    std::vector<std::string> arguments;
    std::string usage;
  };
  // On Windows the name is shown in capitals, elsewhere as it was started.
  const Case cases[] = {
#ifdef _WIN32
      {{"conv"}, "usage: CONV <lzhfile> [<datfile>]\n"},
      {{"C:\\Tools\\conv.exe"}, "usage: CONV.EXE <lzhfile> [<datfile>]\n"},
      {{"./build/lzhdat"}, "usage: LZHDAT <lzhfile> [<datfile>]\n"},
      {{"conv", "a.lzh", "b.lzh", "c.lzh"}, "usage: CONV <lzhfile> [<datfile>]\n"},
#else
      {{"conv"}, "usage: conv <lzhfile> [<datfile>]\n"},
      {{"/opt/Kdr/Conv"}, "usage: Conv <lzhfile> [<datfile>]\n"},
      {{"./build/lzhdat"}, "usage: lzhdat <lzhfile> [<datfile>]\n"},
      {{"conv", "a.lzh", "b.lzh", "c.lzh"}, "usage: conv <lzhfile> [<datfile>]\n"},
      {{"conv", "--", "a.lzh", "b.lzh", "--"}, "usage: conv <lzhfile> [<datfile>]\n"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " with " + std::to_string(c.arguments.size() - 1) + " arguments");
    const Outcome run = RunTool(c.arguments);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_EQ(run.out, kBanner + c.usage);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(ReadFile("a.lzh"), archive_);
  EXPECT_EQ(FolderContents(), std::vector<std::string>{"a.lzh"});
}

TEST_F(EntryTest, OneMissingArchiveIsAnOpenFailure) {
  const Outcome run = RunTool({"conv", "missing.lzh"});
  EXPECT_EQ(run.status, kExitOpenFailure);
  EXPECT_EQ(run.out, kBanner);
  EXPECT_EQ(run.err,
            "ERROR: could not open \"missing.lzh\"\nThere is no such file: check the name, or give the full path.\n");
  EXPECT_TRUE(FolderContents().empty());
}

// Whenever the two arguments name one file, the first one is converted in
// place, spelled as typed, and no copy is made onto its own source.
TEST_F(EntryTest, TwoNamesOfOneFileConvertInPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows; the end-to-end suite covers the other spellings there";
#endif
  struct Case {
    const char* label;
    std::string second;
  };
  const Case cases[] = {
      {"relative and absolute", dir_.path() + "/a.lzh"},
      {"dot segments and backslashes", ".\\sub\\..\\a.lzh"},
      {"symbolic link", "link.lzh"},
      {"hard link", "hard.lzh"},
  };
  // The kernel walks the name: "sub" must be there for "sub/.." to lead back.
  std::filesystem::create_directory("sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile("a.lzh", archive_);
    std::filesystem::remove("link.lzh");
    std::filesystem::remove("hard.lzh");
    std::filesystem::create_symlink("a.lzh", "link.lzh");
    std::filesystem::create_hard_link("a.lzh", "hard.lzh");

    const Outcome run = RunTool({"conv", "a.lzh", c.second});
    EXPECT_EQ(run.status, kExitSuccess);
    EXPECT_EQ(run.out, kBanner + "Modifying \"a.lzh\" ...\n\nRenaming \"README.TXT\" to \"readme.txt\"\nDone!\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile("a.lzh"), converted_);
    EXPECT_EQ((FolderContents()), (std::vector<std::string>{"a.lzh", "hard.lzh", "link.lzh", "sub"}));
  }
}

TEST_F(EntryTest, TwoDifferentFilesMakeACopy) {
  WriteFile("a.lzh", archive_);
  WriteFile("b.dat", B("old contents"));
  const Outcome run = RunTool({"conv", "a.lzh", "b.dat"});
  EXPECT_EQ(run.status, kExitSuccess);
  EXPECT_EQ(run.out, kBanner +
                         "Reading from \"a.lzh\" ...\nWriting to \"b.dat\" ...\n\n"
                         "Renaming \"README.TXT\" to \"readme.txt\"\nDone!\n");
  EXPECT_EQ(ReadFile("a.lzh"), archive_);
  EXPECT_EQ(ReadFile("b.dat"), converted_);
}

// Names that text would call one file but the system does not: a folder
// that is not there before "..", a file taken as a folder. Nothing converts
// in place; the copy fails to open and the archive stays as it was.
TEST_F(EntryTest, NamesTheSystemTellsApartAreTwoFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows takes \"..\" out of a path as text, before any file system sees it";
#endif
  const char* const seconds[] = {"nodir/../a.lzh", "a.lzh/"};
  for (const char* second : seconds) {
    SCOPED_TRACE(second);
    WriteFile("a.lzh", archive_);
    const Outcome run = RunTool({"conv", "a.lzh", second});
    EXPECT_EQ(run.status, kExitOpenFailure);
    EXPECT_EQ(run.out.find("Modifying"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile("a.lzh"), archive_);
    EXPECT_EQ(FolderContents(), (std::vector<std::string>{"a.lzh"}));
  }
}

// A stream error ends the run with its text alone on standard error: on
// Linux with a line feed, so that the shell's prompt starts a line of its own.
TEST_F(EntryTest, FatalErrorsAreReportedWithTheirTextAlone) {
#ifdef _WIN32
  const std::string end;
#else
  const std::string end = "\n";
#endif
  const Bytes cut(archive_.begin(), archive_.begin() + 10);
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::string err;
  };
  const Case cases[] = {
      {"archive cut short", {"conv", "cut.lzh"}, "Error reading from stream"},
      {"copy cut short", {"conv", "cut.lzh", "out.dat"}, "Error reading from stream"},
      {"full disk", {"conv", "a.lzh", "/dev/full"}, "Error writing to stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile("a.lzh", archive_);
    WriteFile("cut.lzh", cut);
    const Outcome run = RunTool(c.arguments);
    EXPECT_EQ(run.status, kExitFatal);
    EXPECT_EQ(run.err, c.err + end);
    EXPECT_EQ(run.out.rfind(kBanner, 0), 0u);
    EXPECT_EQ(run.out.find("Done!"), std::string::npos);
  }
  EXPECT_EQ(ReadFile("cut.lzh"), cut);
}

// Letter case makes two names on Linux and one on Windows, whose file
// systems fold it.
TEST_F(EntryTest, NamesThatDifferInCaseOnly) {
  WriteFile("a.lzh", archive_);
  const Outcome run = RunTool({"conv", "a.lzh", "A.LZH"});
  EXPECT_EQ(run.status, kExitSuccess);
  EXPECT_EQ(run.err, "");
#ifdef _WIN32
  EXPECT_EQ(run.out, kBanner + "Modifying \"a.lzh\" ...\n\nRenaming \"README.TXT\" to \"readme.txt\"\nDone!\n");
  EXPECT_EQ(ReadFile("a.lzh"), converted_);
#else
  EXPECT_EQ(run.out, kBanner +
                         "Reading from \"a.lzh\" ...\nWriting to \"A.LZH\" ...\n\n"
                         "Renaming \"README.TXT\" to \"readme.txt\"\nDone!\n");
  EXPECT_EQ(ReadFile("a.lzh"), archive_);
  EXPECT_EQ(ReadFile("A.LZH"), converted_);
#endif
}

// Help and version open no file, wherever the switch stands, and end well.
TEST_F(EntryTest, HelpAndVersionOpenNoFile) {
  WriteFile("a.lzh", archive_);
  struct Case {
    std::vector<std::string> arguments;
    const char* starts;
  };
  const Case cases[] = {
      {{"CONV", "--help"}, "usage: CONV <lzhfile> [<datfile>]\n\nMakes an LHA archive ready"},
      {{"CONV", "-h"}, "usage: CONV <lzhfile> [<datfile>]\n\nMakes an LHA archive ready"},
      {{"CONV", "a.lzh", "--help"}, "usage: CONV <lzhfile> [<datfile>]\n\nMakes an LHA archive ready"},
      {{"CONV", "x", "y", "-h", "z"}, "usage: CONV <lzhfile> [<datfile>]\n\nMakes an LHA archive ready"},
      {{"CONV", "--help", "-x"}, "usage: CONV <lzhfile> [<datfile>]\n\nMakes an LHA archive ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const Outcome run = RunTool(c.arguments);
    EXPECT_EQ(run.status, kExitSuccess);
    EXPECT_EQ(run.out.rfind(kBanner + c.starts, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile("a.lzh"), archive_);
    EXPECT_EQ(FolderContents(), std::vector<std::string>{"a.lzh"});
  }
  // The version is one line, and nothing else.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"conv", "--version"}, {"conv", "a.lzh", "--version", "-h"}}) {
    const Outcome run = RunTool(arguments);
    EXPECT_EQ(run.status, kExitSuccess);
    EXPECT_EQ(run.out, "lzhdat " LZHDAT_TEST_VERSION "\n");
    EXPECT_EQ(run.err, "");
  }
  // The options' descriptions stand in one column.
  const std::string help = RunTool({"conv", "--help"}).out;
  std::size_t column = std::string::npos;
  for (const char* description : {"   this text\n", "   the version\n", "   ends the options: what follows is a path\n"}) {
    SCOPED_TRACE(description);
    const std::size_t at = help.find(description);
    ASSERT_NE(at, std::string::npos);
    const std::size_t lineStart = help.rfind('\n', at) + 1;
    if (column == std::string::npos) column = at - lineStart;
    EXPECT_EQ(at - lineStart, column);
  }
  // "/?" is help on Windows and a path elsewhere.
  const Outcome slash = RunTool({"conv", "/?"});
#ifdef _WIN32
  EXPECT_NE(slash.out.find("Makes an LHA archive ready"), std::string::npos);
  EXPECT_EQ(slash.status, kExitSuccess);
#else
  EXPECT_EQ(slash.out, kBanner);
  EXPECT_EQ(slash.status, kExitOpenFailure);
#endif
}

// A window of the run's own: a copy onto an existing file asks first, and
// a start with the wrong count says what to do. Elsewhere nothing asks.
TEST_F(EntryTest, OwnWindowAsksBeforeReplacingAndExplainsAWrongStart) {
  struct Case {
    const char* label;
    bool own;
    bool targetExists;
    bool yes;
    bool copied;
  };
  const Case cases[] = {
      {"own window, Y", true, true, true, true},
      {"own window, another key", true, true, false, false},
      {"own window, new target: no question", true, false, false, true},
      {"shell or script: copied at once", false, true, false, true},
  };
  const std::string question =
      "\"b.lzh\" exists. Replace it with a converted copy of \"a.lzh\"? Press Y to replace it, any other key to "
      "keep both as they are.\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove("b.lzh");
    WriteFile("a.lzh", archive_);
    if (c.targetExists) WriteFile("b.lzh", B("the other archive"));
    int keys = 0;
    TOwnWindow window;
    window.isOwn = [&] { return c.own; };
    window.keyIsYes = [&] {
      ++keys;
      EXPECT_EQ(ReadFile("a.lzh"), archive_);
      if (c.targetExists) EXPECT_EQ(ReadFile("b.lzh"), B("the other archive"));
      return c.yes;
    };
    const Outcome run = RunTool({"conv", "a.lzh", "b.lzh"}, window);
    EXPECT_EQ(run.status, kExitSuccess);
    EXPECT_EQ(run.err, "");
    const bool questioned = c.own && c.targetExists;
    EXPECT_EQ(keys, questioned ? 1 : 0);
    const std::string copy = "Reading from \"a.lzh\" ...\nWriting to \"b.lzh\" ...\n\n"
                             "Renaming \"README.TXT\" to \"readme.txt\"\nDone!\n";
    EXPECT_EQ(run.out, kBanner + (questioned ? question : "") + (c.copied ? copy : "Nothing was changed.\n"));
    EXPECT_EQ(ReadFile("a.lzh"), archive_);
    EXPECT_EQ(ReadFile("b.lzh"), c.copied ? converted_ : B("the other archive"));
  }

  // The window is asked about only where a question or the sentence needs
  // it; otherwise at the end of the run, when a terminal's tab has shown.
  struct Asked {
    std::vector<std::string> arguments;
    int asked;
  };
  WriteFile("a.lzh", archive_);
  // The first copy makes new.lzh, so the second one finds it there.
  for (const Asked& c : {Asked{{"conv", "a.lzh"}, 0}, Asked{{"conv", "a.lzh", "new.lzh"}, 0},
                         Asked{{"conv", "--help"}, 0}, Asked{{"conv", "a.lzh", "new.lzh"}, 1}, Asked{{"conv"}, 1}}) {
    SCOPED_TRACE(c.arguments.size());
    int asked = 0;
    TOwnWindow counted;
    counted.isOwn = [&] {
      ++asked;
      return false;
    };
    RunTool(c.arguments, counted);
    EXPECT_EQ(asked, c.asked);
  }

  TOwnWindow own;
  own.isOwn = [] { return true; };
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"C:\\Games\\lzhdat.exe"}, {"C:\\Games\\lzhdat.exe", "a", "b", "c"}}) {
    SCOPED_TRACE(arguments.size());
    const Outcome run = RunTool(arguments, own);
    EXPECT_EQ(run.status, kExitUsage);
#ifdef _WIN32
    const std::string name = "LZHDAT.EXE";
#else
    const std::string name = "lzhdat.exe";
#endif
    EXPECT_EQ(run.out, kBanner + "usage: " + name + " <lzhfile> [<datfile>]\n"
                                 "Drag one archive at a time onto lzhdat.exe: it is converted where it lies.\n");
  }
}

// An argument that looks like an option and is none is refused before any
// file is opened; "--" ends the options, and "./-x" is a path anyway.
TEST_F(EntryTest, UnknownOptionsAreRefusedAndDoubleDashEndsTheOptions) {
#ifdef _WIN32
  const std::string name = "CONV";
#else
  const std::string name = "conv";
#endif
  const std::string refused = ": for the options, run " + name + " --help. A file whose name begins with \"-\" can be "
                              "given as ./";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
    std::vector<std::string> files;  // in the folder afterwards
  };
  const Case cases[] = {
      {{"conv", "-f"}, kExitUsage, "Unknown option \"-f\"" + refused + "-f or after \"--\".\n", {"-x.lzh"}},
      {{"conv", "--bestt", "-x.lzh"}, kExitUsage,
       "Unknown option \"--bestt\"" + refused + "--bestt or after \"--\".\n", {"-x.lzh"}},
      {{"conv", "-x.lzh", "out.dat"}, kExitUsage,
       "Unknown option \"-x.lzh\"" + refused + "-x.lzh or after \"--\".\n", {"-x.lzh"}},
      {{"conv", "-x.lzh", "--version"}, kExitUsage,
       "Unknown option \"-x.lzh\"" + refused + "-x.lzh or after \"--\".\n", {"-x.lzh"}},
      {{"conv", "--", "-x.lzh", "-f"}, kExitSuccess, "", {"-f", "-x.lzh"}},
      {{"conv", "./-x.lzh", "-f"}, kExitUsage, "Unknown option \"-f\"" + refused + "-f or after \"--\".\n",
       {"-x.lzh"}},
      {{"conv", "-x.lzh", "--", "out.dat"}, kExitUsage,
       "Unknown option \"-x.lzh\"" + refused + "-x.lzh or after \"--\".\n", {"-x.lzh"}},
      {{"conv", "./-x.lzh", "--", "--help"}, kExitSuccess, "", {"--help", "-x.lzh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1] + " " + c.arguments.back());
    for (const std::string& name : FolderContents()) std::filesystem::remove(name);
    WriteFile("-x.lzh", archive_);
    const Outcome run = RunTool(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(FolderContents(), c.files);
    EXPECT_EQ(ReadFile("-x.lzh"), archive_);
    if (c.status == kExitUsage) EXPECT_EQ(run.out, kBanner);
  }
}

// Started in another folder, a run with a relative path says first where
// such paths are taken from; with absolute paths alone it says nothing.
TEST_F(EntryTest, RelativePathsAreNeverSilent) {
  WriteFile("a.lzh", archive_);
  RememberStartingFolder(u"/");
  const std::string line = "Relative paths are taken from the program's folder, \"" + WorkingDirectory() +
                           "\", not from the folder the run was started in.\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const Case cases[] = {
      {{"conv", "a.lzh"}, line},
      {{"conv", dir_.path() + "/a.lzh", "b.dat"}, line},
      {{"conv", dir_.path() + "/a.lzh", dir_.path() + "/c.dat"}, ""},
      {{"conv", "missing.lzh"}, line + "ERROR: could not open \"missing.lzh\"\n"
                                       "There is no such file: check the name, or give the full path.\n"},
      {{"conv", "--help"}, ""},
      {{"conv", "x", "y", "z"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    EXPECT_EQ(RunTool(c.arguments).err, c.err);
  }
}

// B a hard link of A, A with headers of another level: the refusal names
// both and says what to do.
TEST_F(EntryTest, AHardLinkAsTargetIsNamedInTheRefusal) {
#ifdef _WIN32
  GTEST_SKIP() << "the end-to-end suite covers hard links there";
#endif
  Bytes level2 = Concat({Member(Named("README.TXT"), {}, B("hello")), {0}});
  level2[20] = 2;  // any other level needs the file written anew
  WriteFile("a.lzh", level2);
  std::filesystem::create_hard_link("a.lzh", "b.lzh");
  const Outcome run = RunTool({"conv", "a.lzh", "b.lzh"});
  EXPECT_EQ(run.status, kExitFatal);
  EXPECT_EQ(run.err.rfind("Cannot convert \"a.lzh\" in place: its headers of level 0, 2 or 3 need the file written "
                          "anew, and \"a.lzh\" and \"b.lzh\" are two names of one file (hard links)", 0), 0u)
      << run.err;
  EXPECT_EQ(ReadFile("b.lzh"), level2);
}

}  // namespace
}  // namespace lzhdat
