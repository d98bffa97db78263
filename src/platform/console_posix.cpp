// POSIX side of the console and of a run's early ends: a terminal outlives
// the run, so there is no window to keep open and no key to wait for; the
// fault report, the signals that end a run, and the scratch file they remove.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/units.h"

namespace lzhdat {
namespace platform {

// ---- The console window and its keys ----

ConsoleFacts DescribeConsole() { return ConsoleFacts(); }

ConsoleWindowLook LookAtConsoleWindow() { return ConsoleWindowLook(); }

void PauseFor(unsigned milliseconds) {
  timespec wanted{};
  wanted.tv_sec = static_cast<time_t>(milliseconds / 1000);
  wanted.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // Only a signal cuts the pause short; any other error would repeat.
  while (nanosleep(&wanted, &wanted) != 0 && errno == EINTR) {
  }
}

void WaitForKey() {}

bool WaitForKeyIsYes() { return false; }

// ---- Faults and early ends ----

namespace {

// The scratch file an early end removes. The path is built before it is
// published, and the handlers only take it and unlink it: both are
// async-signal-safe, as a lock-free atomic is.
std::atomic<const char*> g_scratch{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "the signal handlers read the scratch path");

void RemoveWatchedScratchFile() {
  const char* path = g_scratch.exchange(nullptr);
  if (path != nullptr) ::unlink(path);
}

// Fault report. Everything the handler touches is set up beforehand, and it
// calls only write() and _exit(), which are async-signal-safe.
std::uintptr_t g_stack_top = 0;
std::uintptr_t g_stack_limit = 0;

void WriteAll(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool NearStack(std::uintptr_t address) {
  if (g_stack_top == 0 || g_stack_limit == 0) return false;
  const std::uintptr_t guard = 1u << 20;
  const std::uintptr_t lowest = g_stack_top > g_stack_limit + guard ? g_stack_top - g_stack_limit - guard : 0;
  return address >= lowest && address <= g_stack_top;
}

const char* FaultName(int signal, const siginfo_t* info) {
  switch (signal) {
    case SIGSEGV:
      return NearStack(reinterpret_cast<std::uintptr_t>(info->si_addr)) ? "EXCEPTION_STACK_OVERFLOW"
                                                                         : "EXCEPTION_ACCESS_VIOLATION";
    case SIGBUS:
      return info->si_code == BUS_ADRALN ? "EXCEPTION_DATATYPE_MISALIGNMENT" : "EXCEPTION_IN_PAGE_ERROR";
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case FPE_INTOVF: return "EXCEPTION_INT_OVERFLOW";
        case FPE_FLTDIV: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
        case FPE_FLTOVF: return "EXCEPTION_FLT_OVERFLOW";
        case FPE_FLTUND: return "EXCEPTION_FLT_UNDERFLOW";
        case FPE_FLTRES: return "EXCEPTION_FLT_INEXACT_RESULT";
        case FPE_FLTINV: return "EXCEPTION_FLT_INVALID_OPERATION";
        case FPE_FLTSUB: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
        default: return "EXCEPTION_UNKNOWN";
      }
    case SIGILL:
      return (info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG) ? "EXCEPTION_PRIV_INSTRUCTION"
                                                                          : "EXCEPTION_ILLEGAL_INSTRUCTION";
    case SIGTRAP:
      return info->si_code == TRAP_TRACE ? "EXCEPTION_SINGLE_STEP" : "EXCEPTION_BREAKPOINT";
    default:
      return "EXCEPTION_UNKNOWN";
  }
}

void OnFault(int signal, siginfo_t* info, void*) {
  RemoveWatchedScratchFile();
  WriteAll("Windows exception: ");
  WriteAll(FaultName(signal, info));
  WriteAll("\n");
  _exit(255);
}

// Every signal whose default ends the process and that a program may catch,
// but the faults, which the fault report takes, and SIGPIPE and SIGXFSZ,
// ignored at start-up; the real-time signals are added to these.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                               SIGXCPU, SIGPOLL, SIGPWR, SIGSTKFLT, SIGSYS, SIGABRT};

template <typename Each>
void ForEachEndSignal(Each each) {
  for (const int signal : kEndSignals) each(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
}

sigset_t EndSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  ForEachEndSignal([&](int signal) { sigaddset(&set, signal); });
  return set;
}

// Set while the writes of one header go out in place; a signal that comes
// then is kept in g_pending and ends the run once the header is whole.
volatile sig_atomic_t g_deferring = 0;
volatile sig_atomic_t g_pending = 0;

// Ends the process as the signal would have, once the scratch file is gone.
void OnEndSignal(int signal) {
  if (g_deferring != 0) {
    g_pending = signal;
    return;
  }
  RemoveWatchedScratchFile();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Blocked while the handler runs: it arrives as the handler returns.
  ::raise(signal);
}

void InstallEndSignalHandlers() {
  ForEachEndSignal([](int signal) {
    struct sigaction old {};
    // A signal the caller chose to ignore (nohup) stays ignored, and one
    // that someone else handles (a sanitizer) stays theirs.
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    // One end at a time: a second signal waits until the first has removed
    // the file and ended the process.
    action.sa_mask = EndSignalSet();
    sigaction(signal, &action, nullptr);
  });
}

}  // namespace

void InstallFaultReport() {
  int marker = 0;
  g_stack_top = reinterpret_cast<std::uintptr_t>(&marker);
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    g_stack_limit = static_cast<std::uintptr_t>(limit.rlim_cur);
  }

  // A stack overflow leaves no stack to run the handler on.
  static std::vector<char> alternate(static_cast<std::size_t>(SIGSTKSZ) + 65536);
  stack_t stack{};
  stack.ss_sp = alternate.data();
  stack.ss_size = alternate.size();
  sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) sigaction(signal, &action, nullptr);
}

void KeepRunningWhenWritesFail() {
  ::signal(SIGPIPE, SIG_IGN);
  // A write past RLIMIT_FSIZE then fails with EFBIG.
  ::signal(SIGXFSZ, SIG_IGN);
}

namespace {

void InstallEndSignalHandlersOnce() {
  static bool installed = false;
  if (!installed) {
    InstallEndSignalHandlers();
    installed = true;
  }
}

}  // namespace

void WatchScratchFile(const std::u16string& path, std::FILE*) {
  static std::string watched;
  g_scratch.store(nullptr);
  watched = NarrowPath(path);
  g_scratch.store(watched.c_str());
  InstallEndSignalHandlersOnce();
}

void UnwatchScratchStream() {}

void ForgetScratchFile() { g_scratch.store(nullptr); }

EndsHeld::EndsHeld() {
  static_assert(sizeof(sigset_t) <= sizeof saved_, "room for a signal mask");
  const sigset_t ends = EndSignalSet();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &ends, &old);
  std::memcpy(saved_, &old, sizeof old);
}

EndsHeld::~EndsHeld() {
  sigset_t old;
  std::memcpy(&old, saved_, sizeof old);
  // A signal that came meanwhile runs its handler here.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

EndsDeferred::EndsDeferred() {
  InstallEndSignalHandlersOnce();
  g_deferring = 1;
}

EndsDeferred::~EndsDeferred() {
  g_deferring = 0;
  const int pending = g_pending;
  if (pending != 0) OnEndSignal(pending);
}

void OpenStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, since those below it are open.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

}  // namespace platform
}  // namespace lzhdat
