// The Linux fault report: processor faults arrive as signals. On Windows the
// report is a message box, which no unit test can press.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "unit/test_support.h"

namespace lzhdat {
namespace {

volatile int g_zero = 0;
volatile int g_numerator = 7;
volatile bool g_keep_going = true;

// The sanitizers' own checks would report these before the processor
// faults; the fault is what is under test here.
__attribute__((no_sanitize("undefined"))) void AccessViolation() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

__attribute__((no_sanitize("undefined"))) void DivideByZero() {
  volatile int quotient = g_numerator / g_zero;
  (void)quotient;
}

void IllegalInstruction() { __builtin_trap(); }

void Breakpoint() { ::raise(SIGTRAP); }

// A step that fails in the child of a death test: its reason on stderr, which
// the failed death test shows.
[[noreturn]] void Die(const std::string& what) {
  const std::string reason = what + ": " + std::strerror(errno) + "\n";
  (void)!::write(STDERR_FILENO, reason.data(), reason.size());
  std::abort();
}

// Reading a mapped page whose file has gone is an in-page error. The file and
// its scratch folder go before the fault, since the process ends there.
void ReadLostPage() {
  void* page = MAP_FAILED;
  {
    const test::TempDir dir;
    const std::string path = dir.File("page");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) Die("cannot make " + path);
    if (::ftruncate(fd, 4096) != 0) Die("cannot size " + path);
    page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED) Die("cannot map " + path);
    if (::ftruncate(fd, 0) != 0) Die("cannot empty " + path);
    ::close(fd);
  }
  volatile char byte = *static_cast<volatile char*>(page);
  (void)byte;
}

__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[512];
  frame[depth % 512] = static_cast<char>(depth);
  return g_keep_going ? Recurse(depth + 1) + frame[0] : frame[0];
}

void RunawayRecursion() { Recurse(0); }

std::string Report(const std::string& name) { return "^Windows exception: " + name + "\n$"; }

class FaultReportTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FaultReportTest, ProcessorFaultsAreNamedAndEndTheRun) {
  struct Case {
    const char* name;
    void (*fault)();
  };
  const Case cases[] = {
      {"EXCEPTION_ACCESS_VIOLATION", AccessViolation},
      {"EXCEPTION_INT_DIVIDE_BY_ZERO", DivideByZero},
#if defined(__x86_64__) || defined(__i386__)
      {"EXCEPTION_ILLEGAL_INSTRUCTION", IllegalInstruction},
#endif
      {"EXCEPTION_BREAKPOINT", Breakpoint},
      {"EXCEPTION_IN_PAGE_ERROR", ReadLostPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          platform::InstallFaultReport();
          c.fault();
        },
        ::testing::ExitedWithCode(255), Report(c.name));
  }
}

TEST_F(FaultReportTest, StackOverflowIsReportedFromTheAlternateStack) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    GTEST_SKIP() << "the stack has no limit";
  }
  EXPECT_EXIT(
      {
        platform::InstallFaultReport();
        RunawayRecursion();
      },
      ::testing::ExitedWithCode(255), Report("EXCEPTION_STACK_OVERFLOW"));
}

}  // namespace
}  // namespace lzhdat

#endif  // _WIN32
