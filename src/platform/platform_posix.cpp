// Linux (POSIX) side of the platform seam. Paths are 8-bit here: each code
// unit gives its low 8 bits.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace lzhdat {
namespace platform {
namespace {

std::string NarrowPath(const std::u16string& path) {
  std::string bytes(path.size(), '\0');
  for (std::size_t i = 0; i < path.size(); ++i) {
    bytes[i] = static_cast<char>(static_cast<unsigned char>(path[i] & 0xFFu));
  }
  return bytes;
}

std::u16string WidenBytes(const char* bytes, std::size_t count) {
  std::u16string text(count, u'\0');
  for (std::size_t i = 0; i < count; ++i) {
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
  }
  return text;
}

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

}  // namespace

void ChooseCharacterMode() {}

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

void KeepRunningWhenOutputCloses() {
  ::signal(SIGPIPE, SIG_IGN);
  // A write past RLIMIT_FSIZE then fails with EFBIG.
  ::signal(SIGXFSZ, SIG_IGN);
}

// A terminal outlives the run: there is no window to keep open.
ConsoleFacts DescribeConsole() { return ConsoleFacts(); }

void WaitForKey() {}

// Linux takes main()'s bytes, and the console gets the low 8 bits of each unit.
bool WideArguments(std::vector<std::u16string>*) { return false; }

std::string ConsoleBytes(const std::u16string& text) { return NarrowPath(text); }

std::u16string ProgramFilePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::u16string();
    if (static_cast<std::size_t>(n) < buffer.size()) return WidenBytes(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

bool ChangeDirectory(const std::u16string& path) { return ::chdir(NarrowPath(path).c_str()) == 0; }

std::u16string CurrentDirectory() {
  std::vector<char> buffer(256);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return WidenBytes(buffer.data(), std::strlen(buffer.data()));
    if (errno != ERANGE) return std::u16string();
    buffer.resize(buffer.size() * 2);
  }
}

std::FILE* OpenFile(const std::u16string& path, const char* mode) {
  return std::fopen(NarrowPath(path).c_str(), mode);
}

FileFacts DescribeFile(std::FILE* file) {
  FileFacts facts;
  struct stat info {};
  if (::fstat(fileno(file), &info) != 0) return facts;
  facts.directory = S_ISDIR(info.st_mode);
  facts.regular = S_ISREG(info.st_mode);
  facts.length = static_cast<std::int64_t>(info.st_size);
  return facts;
}

std::int64_t CopyFileRange(std::FILE* from, std::int64_t fromOffset, std::FILE* to, std::int64_t toOffset,
                           std::int64_t count) {
  loff_t in = static_cast<loff_t>(fromOffset);
  loff_t out = static_cast<loff_t>(toOffset);
  std::int64_t copied = 0;
  while (copied < count) {
    const ssize_t n = ::copy_file_range(fileno(from), &in, fileno(to), &out,
                                        static_cast<std::size_t>(count - copied), 0);
    if (n <= 0) break;  // unsupported here, a full disk, or the source ended: the caller goes on
    copied += n;
  }
  return copied;
}

bool SameExistingFile(const std::u16string& left, const std::u16string& right) {
  struct stat a {};
  struct stat b {};
  if (::stat(NarrowPath(left).c_str(), &a) != 0 || ::stat(NarrowPath(right).c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsStandardStreamFile(const std::u16string& path) {
  struct stat named {};
  if (path.empty() || ::stat(NarrowPath(path).c_str(), &named) != 0 || S_ISCHR(named.st_mode)) return false;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream {};
    if (::fstat(fd, &stream) == 0 && stream.st_dev == named.st_dev && stream.st_ino == named.st_ino) return true;
  }
  return false;
}

// ---- Replacing a file ----

namespace {

// Every signal whose default ends the process and that a program may catch,
// but the faults, which the fault report takes, and SIGXFSZ, ignored at
// start-up; the real-time signals are added to these.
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

// Ends the process as the signal would have, once the scratch file is gone.
void OnEndSignal(int signal) {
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

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

PathFacts DescribePath(const std::u16string& path) {
  PathFacts facts;
  struct stat info {};
  if (::stat(NarrowPath(path).c_str(), &info) != 0) return facts;
  facts.exists = true;
  facts.regular = S_ISREG(info.st_mode);
  facts.directory = S_ISDIR(info.st_mode);
  facts.names = static_cast<std::int32_t>(info.st_nlink);
  facts.keep = static_cast<std::uint32_t>(info.st_mode & 07777);
  facts.owner = static_cast<std::int64_t>(info.st_uid);
  facts.group = static_cast<std::int64_t>(info.st_gid);
  return facts;
}

std::u16string FollowLinks(const std::u16string& path) {
  std::string current = NarrowPath(path);
  // As many links as the kernel follows before it calls the chain a loop.
  for (int hop = 0; hop <= 40; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return WidenBytes(current.data(), current.size());
    }
    std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
    const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::u16string();  // changed meanwhile
    const std::string text(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t slash = current.rfind('/');
    current = text[0] == '/' || slash == std::string::npos ? text : current.substr(0, slash + 1) + text;
  }
  return std::u16string();
}

bool CanWriteExisting(const std::u16string& path) {
  const int fd = ::open(NarrowPath(path).c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::FILE* CreateNewFile(const std::u16string& path, bool* taken) {
  *taken = false;
  const std::string name = NarrowPath(path);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    *taken = errno == EEXIST;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    ::unlink(name.c_str());
  }
  return file;
}

std::uint32_t ProcessNumber() { return static_cast<std::uint32_t>(::getpid()); }

void KeepFacts(std::FILE* file, const std::u16string&, const PathFacts& target) {
  const int fd = fileno(file);
  // A refused fchown or fchmod is not the end of the run: FAT keeps neither
  // (the kernel's vfat says EPERM, fusefat ENOSYS), and the new file then has
  // what the file system gives every file there.
  if (!target.exists) {
    // What fopen("wb") gives a new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return;
  }
  mode_t mode = static_cast<mode_t>(target.keep & 07777);
  struct stat own {};
  const auto owner = static_cast<uid_t>(target.owner);
  const auto group = static_cast<gid_t>(target.group);
  if (::fstat(fd, &own) != 0 ||
      ((own.st_uid != owner || own.st_gid != group) && ::fchown(fd, owner, group) != 0)) {
    // Only root may give a file away: the new file stays ours, and a
    // set-id bit must not pass to an owner it was never meant for.
    mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
  }
  ::fchmod(fd, mode);
}

bool SyncFile(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  struct stat info {};
  // A device or a pipe has nothing to sync, and fsync refuses it (EINVAL).
  if (::fstat(fileno(file), &info) == 0 && !S_ISREG(info.st_mode)) return true;
  return ::fsync(fileno(file)) == 0;
}

ReplaceOutcome MoveIntoPlace(const std::u16string& from, const std::u16string& to) {
  const std::string target = NarrowPath(to);
  if (::rename(NarrowPath(from).c_str(), target.c_str()) != 0) return ReplaceOutcome::kRefused;
  // The new entry reaches the disk with the folder; a folder that cannot be
  // synced (some file systems refuse) still holds the whole new file.
  const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return ReplaceOutcome::kReplaced;
}

bool RemoveFile(const std::u16string& path) { return ::unlink(NarrowPath(path).c_str()) == 0; }

void WatchScratchFile(const std::u16string& path, std::FILE*) {
  static std::string watched;
  static bool installed = false;
  g_scratch.store(nullptr);
  watched = NarrowPath(path);
  g_scratch.store(watched.c_str());
  if (!installed) {
    InstallEndSignalHandlers();
    installed = true;
  }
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

}  // namespace platform
}  // namespace lzhdat
