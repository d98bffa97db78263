// Replacing a file through a scratch file: the target's name holds the old
// file or the whole new one, and nothing else is left in its folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/sysmacros.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/stream/replace.h"
#include "support/text/console.h"
#include "unit/archive_builder.h"
#include "unit/test_support.h"

namespace lzhdat {
namespace {

using test::B;
using test::Bytes;
using test::ReadFile;
using test::U;
using test::WriteFile;

const Bytes kOld = B("the older file, longer than what replaces it");
const Bytes kNew = B("new bytes");

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

class ReplaceTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // The names in the folder, sorted.
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The names in the folder but the target's, each checked to be a scratch
  // file of this process: short, whatever the target's name.
  std::set<std::string> ScratchFiles(const std::string& target) const {
    std::set<std::string> names = Listing();
    names.erase(target);
    const std::string prefix = ".lzhdat-" + std::to_string(ProcessId()) + "-";
    for (const std::string& name : names) {
      EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
      EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
    }
    return names;
  }

  // Whether the folder takes a file with no name (Linux, most file systems):
  // a scratch file there has no name until it is complete.
  bool TakesUnnamedFiles() const {
#if defined(O_TMPFILE)
    const int fd = ::open(dir_.path().c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
#else
    return false;
#endif
  }

  static void Write(TReplacement& replacement, const Bytes& bytes) {
    replacement.Stream().WriteBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }

  test::TempDir dir_;
};

TEST_F(ReplaceTest, CommitPutsTheWholeNewFileInTheTargetsPlace) {
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "over an older file" : "onto a new name");
    const std::string target = Path("KDR.DAT");
    if (existed) WriteFile(target, kOld);
    std::unique_ptr<TReplacement> replacement = TReplacement::Begin(U(target));
    ASSERT_NE(replacement, nullptr);
    Write(*replacement, kNew);

    // Until the commit the target is what it was, and the new bytes have no
    // name, or one that says whose they are and what they are for.
    if (existed) EXPECT_EQ(ReadFile(target), kOld);
    EXPECT_EQ(test::FileExists(target), existed);
    EXPECT_EQ(ScratchFiles("KDR.DAT").size(), TakesUnnamedFiles() ? 0u : 1u);
    replacement->Commit();
    EXPECT_EQ(ReadFile(target), kNew);
    EXPECT_EQ(Listing(), (std::set<std::string>{"KDR.DAT"}));
    replacement.reset();
    EXPECT_EQ(ReadFile(target), kNew);
    std::filesystem::remove(target);
  }
}

TEST_F(ReplaceTest, WithoutCommitTheTargetStaysAsItWasAndTheScratchFileGoes) {
  // Bytes enough to have gone out of the buffers to the file.
  const Bytes big(300 * 1024, 0x5A);
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "over an older file" : "onto a new name");
    const std::string target = Path("out.dat");
    if (existed) WriteFile(target, kOld);
    {
      std::unique_ptr<TReplacement> replacement = TReplacement::Begin(U(target));
      ASSERT_NE(replacement, nullptr);
      Write(*replacement, big);
      EXPECT_EQ(ScratchFiles("out.dat").size(), TakesUnnamedFiles() ? 0u : 1u);
    }
    if (existed) {
      EXPECT_EQ(ReadFile(target), kOld);
      EXPECT_EQ(Listing(), (std::set<std::string>{"out.dat"}));
    } else {
      EXPECT_TRUE(Listing().empty());
    }
    std::filesystem::remove(target);
  }
}

TEST_F(ReplaceTest, ARefusedReplaceRaisesNamesTheTargetAndLeavesNoScratchFile) {
  const std::string target = Path("held.dat");
  std::unique_ptr<TReplacement> replacement = TReplacement::Begin(U(target));
  ASSERT_NE(replacement, nullptr);
  Write(*replacement, kNew);
  // A folder takes the name meanwhile: no rename can put a file over it.
  ASSERT_TRUE(std::filesystem::create_directory(target));
  std::string text;
  try {
    replacement->Commit();
    ADD_FAILURE() << "the commit went through";
  } catch (const TReplaceException& error) {
    text = StringToBytes(error.ToString());
  }
  EXPECT_EQ(text, "Could not replace " + StringToBytes(ShownPath(U(target))) +
                      ": it is in use by another program or cannot be replaced");
  replacement.reset();
  EXPECT_EQ(Listing(), (std::set<std::string>{"held.dat"}));
  EXPECT_TRUE(std::filesystem::is_directory(target));
}

TEST_F(ReplaceTest, TargetsThatCannotBeWrittenAreRefusedBeforeAnythingIsMade) {
  ASSERT_TRUE(std::filesystem::create_directory(Path("folder")));
  for (const std::string& target : {Path("folder"), Path("missing/out.dat"), std::string()}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(TReplacement::Begin(U(target)), nullptr);
    EXPECT_EQ(Listing(), (std::set<std::string>{"folder"}));
    EXPECT_TRUE(std::filesystem::is_empty(Path("folder")));
  }
}

// A file of the scratch name (a killed run's, say) is never written over.
TEST_F(ReplaceTest, ATakenScratchNameIsPassedOver) {
  const std::string target = Path("a.dat");
  const std::string taken = Path(".lzhdat-" + std::to_string(ProcessId()) + "-0.tmp");
  WriteFile(target, kOld);
  WriteFile(taken, B("left by another run"));
  std::unique_ptr<TReplacement> replacement = TReplacement::Begin(U(target));
  ASSERT_NE(replacement, nullptr);
  Write(*replacement, kNew);
  replacement->Commit();
  EXPECT_EQ(ReadFile(target), kNew);
  EXPECT_EQ(ReadFile(taken), B("left by another run"));
  EXPECT_EQ(Listing().size(), 2u);
}

// The other names of a file keep the old one: a rename gives the new file to
// the name it was given alone.
TEST_F(ReplaceTest, HardLinksAreCountedAndKeepTheOldFile) {
  const std::string target = Path("a.dat");
  const std::string other = Path("b.dat");
  WriteFile(target, kOld);
  std::error_code error;
  std::filesystem::create_hard_link(target, other, error);
  if (error) GTEST_SKIP() << "no hard links here: " << error.message();
  EXPECT_EQ(CountFileNames(U(target)), 2);
  EXPECT_EQ(CountFileNames(U(Path("missing.dat"))), 1);

  std::unique_ptr<TReplacement> replacement = TReplacement::Begin(U(target));
  ASSERT_NE(replacement, nullptr);
  Write(*replacement, kNew);
  replacement->Commit();
  EXPECT_EQ(ReadFile(target), kNew);
  EXPECT_EQ(ReadFile(other), kOld);
  EXPECT_EQ(CountFileNames(U(target)), 1);
  EXPECT_EQ(CountFileNames(U(other)), 1);
}

#ifndef _WIN32

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

void Replace(const std::string& target, const Bytes& bytes) {
  std::unique_ptr<TReplacement> replacement = TReplacement::Begin(U(target));
  ASSERT_NE(replacement, nullptr) << target;
  replacement->Stream().WriteBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  replacement->Commit();
}

TEST_F(ReplaceTest, PermissionBitsOfAnExistingTargetAreKept) {
  for (const mode_t mode : {0640, 0604, 0755, 0600}) {
    SCOPED_TRACE(mode);
    const std::string target = Path("a.dat");
    WriteFile(target, kOld);
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    Replace(target, kNew);
    EXPECT_EQ(ReadFile(target), kNew);
    EXPECT_EQ(ModeOf(target), mode);
  }
}

// What fopen("wb") gives: 0666 less the umask, not the scratch file's 0600.
TEST_F(ReplaceTest, ANewTargetGetsWhatANewFileGets) {
  for (const mode_t mask : {022, 027, 0}) {
    SCOPED_TRACE(mask);
    const std::string target = Path("new.dat");
    const mode_t old = ::umask(mask);
    Replace(target, kNew);
    ::umask(old);
    EXPECT_EQ(ModeOf(target), 0666 & ~mask);
    std::filesystem::remove(target);
  }
}

TEST_F(ReplaceTest, ASymbolicLinkStaysALinkAndTheFileItNamesIsReplaced) {
  ASSERT_TRUE(std::filesystem::create_directory(Path("sub")));
  WriteFile(Path("sub/real.dat"), kOld);
  ASSERT_EQ(::chmod(Path("sub/real.dat").c_str(), 0640), 0);
  struct Link {
    const char* name;
    const char* text;
  };
  // A relative link is taken against its own folder, and a chain is followed
  // to its end; a link to nothing gets the file it names.
  const Link links[] = {{"direct", "sub/real.dat"}, {"chain", "direct"}, {"sub/inside", "real.dat"},
                        {"dangling", "sub/made.dat"}};
  for (const Link& link : links) ASSERT_EQ(::symlink(link.text, Path(link.name).c_str()), 0) << link.name;
  int round = 0;
  for (const Link& link : links) {
    SCOPED_TRACE(link.name);
    const Bytes bytes = B("round " + std::to_string(++round));
    Replace(Path(link.name), bytes);
    EXPECT_TRUE(std::filesystem::is_symlink(Path(link.name)));
    EXPECT_EQ(std::filesystem::read_symlink(Path(link.name)).string(), link.text);
    EXPECT_EQ(ReadFile(Path(link.name)), bytes);
  }
  EXPECT_EQ(ModeOf(Path("sub/real.dat")), 0640u);
  EXPECT_EQ(Listing(), (std::set<std::string>{"chain", "dangling", "direct", "sub"}));
  std::set<std::string> inSub;
  for (const auto& entry : std::filesystem::directory_iterator(Path("sub"))) {
    inSub.insert(entry.path().filename().string());
  }
  EXPECT_EQ(inSub, (std::set<std::string>{"inside", "made.dat", "real.dat"}));

  ASSERT_EQ(::symlink("loop", Path("loop").c_str()), 0);
  EXPECT_EQ(TReplacement::Begin(U(Path("loop"))), nullptr);
}

// Nothing to replace: the device or FIFO is written as it stands.
TEST_F(ReplaceTest, ADeviceOrAFifoIsWrittenDirectly) {
  // Root gets a null device of its own, so that a fault here cannot touch
  // the system's; others cannot rename over /dev/null anyway.
  std::string device = "/dev/null";
  if (::geteuid() == 0) {
    device = Path("null");
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  Replace(device, kNew);
  struct stat info {};
  ASSERT_EQ(::lstat(device.c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  if (::geteuid() == 0) {
    EXPECT_EQ(Listing(), (std::set<std::string>{"null"}));
    std::filesystem::remove(device);
  }

  const std::string fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Bytes received;
  std::thread reader([&] { received = ReadFile(fifo); });
  Replace(fifo, kNew);
  reader.join();
  EXPECT_EQ(received, kNew);
  ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(Listing(), (std::set<std::string>{"pipe"}));
}

// A rewrite of the file being read must not write into it: anything but a
// regular file is refused then, and said to be so.
TEST_F(ReplaceTest, OnlyARegularFileWhenAskedFor) {
  if (::access("/dev/null", W_OK) != 0) GTEST_SKIP() << "no /dev/null";
  TRefusal refusal;
  EXPECT_EQ(TReplacement::Begin(u"/dev/null", &refusal, TTargetKind::kRegularOnly), nullptr);
  EXPECT_EQ(refusal.kind, TRefusal::kNotRegular);
  EXPECT_NE(TReplacement::Begin(u"/dev/null", &refusal, TTargetKind::kAny), nullptr);
  WriteFile(Path("KDR.DAT"), kOld);
  EXPECT_NE(TReplacement::Begin(U(Path("KDR.DAT")), &refusal, TTargetKind::kRegularOnly), nullptr);
  EXPECT_EQ(Listing(), (std::set<std::string>{"KDR.DAT"}));
}

// Root writes to any file: these run as an ordinary user, in a child.
TEST_F(ReplaceTest, AReadOnlyFileAndAFileInAReadOnlyFolderAreRefused) {
  ASSERT_TRUE(std::filesystem::create_directory(Path("locked")));
  WriteFile(Path("ro.dat"), kOld);
  WriteFile(Path("locked/rw.dat"), kOld);
  ASSERT_EQ(::chmod(Path("ro.dat").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(Path("locked/rw.dat").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(Path("locked").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  const auto check = [&] {
    for (const std::string& target : {Path("ro.dat"), Path("locked/rw.dat")}) {
      SCOPED_TRACE(target);
      EXPECT_EQ(TReplacement::Begin(U(target)), nullptr);
      EXPECT_EQ(ReadFile(target), kOld);
    }
  };
  test::CheckAsOrdinaryUser(check);
  ::chmod(Path("locked").c_str(), 0755);
  EXPECT_EQ(Listing(), (std::set<std::string>{"locked", "ro.dat"}));
  EXPECT_EQ(std::filesystem::directory_iterator(Path("locked"))->path().filename(), "rw.dat");
}

// An early end seen by the process: the scratch file goes, the target stays,
// and the process ends as the signal (or the fault report) ends it.
// The children are forked ("fast" death tests), so they work in the parent's
// folder.
class ReplaceEarlyEndTest : public ReplaceTest {
 protected:
  // In the child: a replacement half written, then end.
  void BeginThen(const std::string& target, void (*end)()) {
    std::unique_ptr<TReplacement> replacement = TReplacement::Begin(U(target));
    if (replacement == nullptr) std::_Exit(3);
    const Bytes big(300 * 1024, 0x5A);
    Write(*replacement, big);
    end();
    std::_Exit(4);  // the end did not end the process
  }

  void ExpectOnlyTheOlderFile() {
    EXPECT_EQ(ReadFile(Path("KDR.DAT")), kOld);
    EXPECT_EQ(Listing(), (std::set<std::string>{"KDR.DAT"}));
  }
};

volatile int* volatile g_nowhere = nullptr;

TEST_F(ReplaceEarlyEndTest, EndSignalsRemoveTheScratchFileAndEndTheProcessAsTheyWould) {
  struct Case {
    int signal;
    void (*raise)();
  };
  const Case cases[] = {{SIGINT, [] { ::raise(SIGINT); }},
                        {SIGTERM, [] { ::raise(SIGTERM); }},
                        {SIGHUP, [] { ::raise(SIGHUP); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    WriteFile(Path("KDR.DAT"), kOld);
    EXPECT_EXIT(BeginThen(Path("KDR.DAT"), c.raise), ::testing::KilledBySignal(c.signal), "");
    ExpectOnlyTheOlderFile();
  }
}

// nohup's SIGHUP stays ignored; the run goes on to its end.
TEST_F(ReplaceEarlyEndTest, AnIgnoredSignalStaysIgnored) {
  WriteFile(Path("KDR.DAT"), kOld);
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        std::unique_ptr<TReplacement> replacement = TReplacement::Begin(U(Path("KDR.DAT")));
        if (replacement == nullptr) std::_Exit(3);
        ::raise(SIGHUP);
        Write(*replacement, kNew);
        replacement->Commit();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(Path("KDR.DAT")), kNew);
  EXPECT_EQ(Listing(), (std::set<std::string>{"KDR.DAT"}));
}

__attribute__((no_sanitize("undefined"))) void Fault() { *g_nowhere = 1; }

TEST_F(ReplaceEarlyEndTest, TheFaultReportRemovesTheScratchFile) {
  WriteFile(Path("KDR.DAT"), kOld);
  EXPECT_EXIT(
      {
        platform::InstallFaultReport();
        BeginThen(Path("KDR.DAT"), Fault);
      },
      ::testing::ExitedWithCode(255), "^Windows exception: EXCEPTION_ACCESS_VIOLATION\n$");
  ExpectOnlyTheOlderFile();
}

// Nothing a program can do about SIGKILL: the target is whole, and an
// unnamed scratch file goes with the process; a named one (a file system
// without unnamed files) stays, under a name that says what it is.
TEST_F(ReplaceEarlyEndTest, AfterSigkillTheTargetIsWholeAndNoScratchFileIsLeft) {
  WriteFile(Path("KDR.DAT"), kOld);
  EXPECT_EXIT(BeginThen(Path("KDR.DAT"), [] { ::raise(SIGKILL); }), ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(ReadFile(Path("KDR.DAT")), kOld);
  std::set<std::string> left = Listing();
  left.erase("KDR.DAT");
  EXPECT_EQ(left.size(), TakesUnnamedFiles() ? 0u : 1u);
  for (const std::string& name : left) {
    EXPECT_EQ(name.rfind(".lzhdat-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace lzhdat
