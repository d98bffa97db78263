// Windows side of the platform seam, on msvcrt through the MinGW-w64 headers.
// On the NT family paths go to the 16-bit calls unit for unit; otherwise each
// code unit gives its low 8 bits to the 8-bit calls.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/platform.h"

// msvcrt's splitter of the 16-bit command line; the MinGW-w64 headers do not
// declare it. The C run-time start-up fills its own 8-bit list with the same
// wildcard setting.
extern "C" {
struct MsvcrtStartupInfo {
  int newmode;
};
int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards, MsvcrtStartupInfo* info);
extern int _dowildcard;
}

namespace lzhdat {
namespace platform {
namespace {

bool g_wide = false;

std::string NarrowPath(const std::u16string& path) {
  std::string bytes(path.size(), '\0');
  for (std::size_t i = 0; i < path.size(); ++i) {
    bytes[i] = static_cast<char>(static_cast<unsigned char>(path[i] & 0xFFu));
  }
  return bytes;
}

// wchar_t is 16 bits here; the copy keeps the code units and avoids aliasing
// one character type as another.
std::wstring WidePath(const std::u16string& path) {
  std::wstring units(path.size(), L'\0');
  for (std::size_t i = 0; i < path.size(); ++i) units[i] = static_cast<wchar_t>(path[i]);
  return units;
}

std::u16string FromWide(const wchar_t* units, std::size_t count) {
  std::u16string text(count, u'\0');
  for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char16_t>(units[i]);
  return text;
}

std::u16string FromBytes(const char* bytes, std::size_t count) {
  std::u16string text(count, u'\0');
  for (std::size_t i = 0; i < count; ++i) {
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
  }
  return text;
}

// ---- The scratch file an early end removes ----

// Built before it is published; the console event arrives on a thread of its
// own and the fault report may run anywhere, so both only take it.
struct WatchedScratch {
  std::wstring wide;
  std::string narrow;
};
WatchedScratch g_watched;
std::atomic<WatchedScratch*> g_scratch{nullptr};
// The open scratch file, for 8-bit mode, where it must be closed before it
// can go. Whoever takes it out of here owns it.
std::atomic<std::FILE*> g_scratch_file{nullptr};

// Held while the scratch file is made and published, and while it is put in
// place and forgotten; a console event waits for it (see EndsHeld).
struct EndGuard {
  EndGuard() { InitializeCriticalSection(&section); }
  CRITICAL_SECTION section;
};
EndGuard g_end_guard;

void RemoveWatchedScratchFile() {
  const WatchedScratch* scratch = g_scratch.exchange(nullptr);
  if (scratch == nullptr) return;
  const auto remove = [&] {
    return g_wide ? DeleteFileW(scratch->wide.c_str()) != 0 : DeleteFileA(scratch->narrow.c_str()) != 0;
  };
  // In wide-character mode the file shares deletion, so it goes at once
  // (for good once the process has closed it); in 8-bit mode it does not,
  // and must be closed first.
  if (remove()) return;
  std::FILE* file = g_scratch_file.exchange(nullptr);
  if (file == nullptr) return;
  // Taken here, the file is this caller's: once the C library's lock on it
  // is held, no write of the run is inside it, and none gets in again, the
  // lock staying held until the process is gone.
  _lock_file(file);
  std::fclose(file);
  remove();
}

// ---- Fault report ----

const char* FaultName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_BREAKPOINT: return "EXCEPTION_BREAKPOINT";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_FLT_DENORMAL_OPERAND: return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_FLT_INEXACT_RESULT: return "EXCEPTION_FLT_INEXACT_RESULT";
    case EXCEPTION_FLT_INVALID_OPERATION: return "EXCEPTION_FLT_INVALID_OPERATION";
    case EXCEPTION_FLT_OVERFLOW: return "EXCEPTION_FLT_OVERFLOW";
    case EXCEPTION_FLT_STACK_CHECK: return "EXCEPTION_FLT_STACK_CHECK";
    case EXCEPTION_FLT_UNDERFLOW: return "EXCEPTION_FLT_UNDERFLOW";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_INT_OVERFLOW: return "EXCEPTION_INT_OVERFLOW";
    case EXCEPTION_INVALID_DISPOSITION: return "EXCEPTION_INVALID_DISPOSITION";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case EXCEPTION_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_SINGLE_STEP: return "EXCEPTION_SINGLE_STEP";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
    default: return "EXCEPTION_UNKNOWN";
  }
}

struct FaultBox {
  HWND owner;
  const char* text;
};

DWORD WINAPI ShowFaultBox(LPVOID parameter) {
  const FaultBox* box = static_cast<const FaultBox*>(parameter);
  MessageBoxA(box->owner, box->text, "Windows exception", MB_OK);
  return 0;
}

LONG WINAPI OnFault(EXCEPTION_POINTERS* pointers) {
  // First: the box may wait long for its click, or never get it.
  RemoveWatchedScratchFile();
  const DWORD code = pointers != nullptr && pointers->ExceptionRecord != nullptr
                         ? pointers->ExceptionRecord->ExceptionCode
                         : 0;
  // The active window belongs to the faulting thread, so it is asked here.
  FaultBox box{GetActiveWindow(), FaultName(code)};
  // A fresh thread has a whole stack for the box, even after a stack overflow.
  HANDLE thread = CreateThread(nullptr, 0, ShowFaultBox, &box, 0, nullptr);
  if (thread != nullptr) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  } else {
    ShowFaultBox(&box);
  }
  // No exit processing in a faulted process: it could wait for ever on a
  // lock the fault left held, or write a broken buffer into a file. Never
  // status 0 after a crash.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(-1));
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void ChooseCharacterMode() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  g_wide = GetVersionExA(&version) != 0 && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

void InstallFaultReport() {
  // Room left on the faulting thread's stack for the filter and the exit.
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
  SetUnhandledExceptionFilter(OnFault);
}

// Windows has no signal for a closed pipe: the write fails, and console
// writes are not checked.
void KeepRunningWhenOutputCloses() {}

// ---- Wide-character arguments and console text ----

bool WideArguments(std::vector<std::u16string>* arguments) {
  if (!g_wide) return false;
  int argc = 0;
  wchar_t** argv = nullptr;
  wchar_t** env = nullptr;
  MsvcrtStartupInfo info{0};
  if (__wgetmainargs(&argc, &argv, &env, _dowildcard, &info) < 0 || argv == nullptr) return false;
  arguments->clear();
  for (int i = 0; i < argc; ++i) {
    arguments->push_back(argv[i] != nullptr ? FromWide(argv[i], std::wcslen(argv[i])) : std::u16string());
  }
  return true;
}

namespace {

// A run of units above 0xFF in the console's code page. Best-fit letters
// would show another name than the one typed, so a missing character is '?'.
std::string InCodePage(UINT page, const char16_t* units, std::size_t count) {
  std::wstring wide(units, units + count);
  const int length = static_cast<int>(wide.size());
  // UTF-7, UTF-8 and a few others take neither flags nor a default character.
  const DWORD strict_flags[] = {WC_NO_BEST_FIT_CHARS, 0};
  for (DWORD flags : strict_flags) {
    const char* fallback = flags != 0 ? "?" : nullptr;
    const int size = WideCharToMultiByte(page, flags, wide.data(), length, nullptr, 0, fallback, nullptr);
    if (size <= 0) continue;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(page, flags, wide.data(), length, &bytes[0], size, fallback, nullptr) == size) {
      return bytes;
    }
  }
  return std::string(count, '?');
}

}  // namespace

std::string ConsoleBytes(const std::u16string& text) {
  if (!g_wide) return NarrowPath(text);
  // No console (streams redirected, as under Wine) gives 0: the OEM code page
  // is what a console would have used.
  UINT page = GetConsoleOutputCP();
  if (page == 0) page = GetOEMCP();
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] <= 0xFF) {
      bytes += static_cast<char>(static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && text[end] > 0xFF) ++end;
    bytes += InCodePage(page, text.data() + i, end - i);
    i = end;
  }
  return bytes;
}

std::u16string ProgramFilePath() {
  // A result that fills the buffer may have been cut short: grow and ask again.
  for (DWORD room = MAX_PATH;; room *= 2) {
    if (g_wide) {
      std::vector<wchar_t> buffer(room);
      const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), room);
      if (n == 0) return std::u16string();
      if (n < room) return FromWide(buffer.data(), n);
    } else {
      std::vector<char> buffer(room);
      const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), room);
      if (n == 0) return std::u16string();
      if (n < room) return FromBytes(buffer.data(), n);
    }
    if (room > 1u << 20) return std::u16string();
  }
}

bool ChangeDirectory(const std::u16string& path) {
  if (g_wide) return _wchdir(WidePath(path).c_str()) == 0;
  return _chdir(NarrowPath(path).c_str()) == 0;
}

std::u16string CurrentDirectory() {
  for (int room = MAX_PATH;; room *= 2) {
    if (g_wide) {
      std::vector<wchar_t> buffer(static_cast<std::size_t>(room));
      if (_wgetcwd(buffer.data(), room) != nullptr) return FromWide(buffer.data(), std::wcslen(buffer.data()));
    } else {
      std::vector<char> buffer(static_cast<std::size_t>(room));
      if (_getcwd(buffer.data(), room) != nullptr) return FromBytes(buffer.data(), std::strlen(buffer.data()));
    }
    if (errno != ERANGE || room > (1 << 20)) return std::u16string();
  }
}

std::FILE* OpenFile(const std::u16string& path, const char* mode) {
  if (g_wide) {
    std::wstring wide_mode;
    for (const char* m = mode; *m != '\0'; ++m) wide_mode += static_cast<wchar_t>(static_cast<unsigned char>(*m));
    return _wfopen(WidePath(path).c_str(), wide_mode.c_str());
  }
  return std::fopen(NarrowPath(path).c_str(), mode);
}

FileFacts DescribeFile(std::FILE* file) {
  FileFacts facts;
  struct _stat64 info {};
  if (_fstat64(_fileno(file), &info) != 0) return facts;
  facts.directory = (info.st_mode & _S_IFMT) == _S_IFDIR;
  facts.regular = (info.st_mode & _S_IFMT) == _S_IFREG;
  facts.length = static_cast<std::int64_t>(info.st_size);
  return facts;
}

namespace {

// An existing file opened only to ask what it is. Backup semantics lets a
// directory be opened as well; no access right is needed for its identity.
HANDLE OpenForIdentity(const std::u16string& path) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  return g_wide ? CreateFileW(WidePath(path).c_str(), 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr)
                : CreateFileA(NarrowPath(path).c_str(), 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr);
}

// Volume serial number and file index: the identity of an existing file,
// whatever name (case, separators, short name, hard link) reaches it.
bool FileIdentity(const std::u16string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE handle = OpenForIdentity(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(handle, info) != 0;
  CloseHandle(handle);
  return known;
}

}  // namespace

// Windows has no copy between two open C library files; the caller copies.
std::int64_t CopyFileRange(std::FILE*, std::int64_t, std::FILE*, std::int64_t, std::int64_t) { return 0; }

bool SameExistingFile(const std::u16string& left, const std::u16string& right) {
  if (left.empty() || right.empty()) return false;
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  if (!FileIdentity(left, &a) || !FileIdentity(right, &b)) return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

namespace {

// Volume and file id of an open file. A redirected standard stream may be open
// for writing only, which GetFileInformationByHandle can refuse; the id query
// needs no access right, but exists from Windows 8 on only, so it is looked up.
bool OpenFileIdentity(HANDLE handle, std::uint64_t* volume, std::uint8_t (&id)[16]) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) != 0) {
    *volume = info.dwVolumeSerialNumber;
    std::memset(id, 0, sizeof id);
    std::memcpy(id, &info.nFileIndexLow, sizeof info.nFileIndexLow);
    std::memcpy(id + 4, &info.nFileIndexHigh, sizeof info.nFileIndexHigh);
    return true;
  }
  using QueryEx = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
  const auto query = reinterpret_cast<QueryEx>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileInformationByHandleEx")));
  FILE_ID_INFO ids{};
  if (query == nullptr || query(handle, FileIdInfo, &ids, sizeof ids) == 0 || ids.VolumeSerialNumber == 0) return false;
  *volume = ids.VolumeSerialNumber;
  std::memcpy(id, &ids.FileId, sizeof id);
  return true;
}

}  // namespace

bool IsStandardStreamFile(const std::u16string& path) {
  if (path.empty()) return false;
  HANDLE named = OpenForIdentity(path);
  if (named == INVALID_HANDLE_VALUE) return false;
  std::uint64_t volume = 0;
  std::uint8_t id[16];
  const bool known = OpenFileIdentity(named, &volume, id);
  CloseHandle(named);
  if (!known) return false;
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE stream = GetStdHandle(which);
    // Consoles and the null device are character devices.
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE || GetFileType(stream) != FILE_TYPE_DISK) continue;
    std::uint64_t streamVolume = 0;
    std::uint8_t streamId[16];
    if (OpenFileIdentity(stream, &streamVolume, streamId) && streamVolume == volume &&
        std::memcmp(streamId, id, sizeof id) == 0) {
      return true;
    }
  }
  return false;
}

// ---- Replacing a file ----

namespace {

// The scratch file and the check share deletion in wide-character mode, so
// that the scratch file can be removed while it is open; Windows 9x knows no
// such sharing.
DWORD ShareModes() { return FILE_SHARE_READ | FILE_SHARE_WRITE | (g_wide ? FILE_SHARE_DELETE : 0); }

DWORD Attributes(const std::u16string& path) {
  return g_wide ? GetFileAttributesW(WidePath(path).c_str()) : GetFileAttributesA(NarrowPath(path).c_str());
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Waits while the scratch file is being made or put in place, then
      // keeps the guard: the process ends now, and nothing of the run may
      // make or move the file behind this.
      EnterCriticalSection(&g_end_guard.section);
      RemoveWatchedScratchFile();
      break;
    default:
      break;
  }
  return FALSE;  // the system's own handling ends the process, as it would have
}

}  // namespace

PathFacts DescribePath(const std::u16string& path) {
  PathFacts facts;
  HANDLE handle = OpenForIdentity(path);
  if (handle == INVALID_HANDLE_VALUE) return facts;
  facts.exists = true;
  // A device (NUL, CON) or a pipe is there, but it is no file.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) != 0) {
    facts.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.regular = !facts.directory;
    facts.names = static_cast<std::int32_t>(info.nNumberOfLinks > 0 ? info.nNumberOfLinks : 1);
    facts.keep = info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  }
  CloseHandle(handle);
  return facts;
}

std::u16string FollowLinks(const std::u16string& path) {
  // Windows 9x knows no links; before Vista the call is missing, and a link
  // is replaced as the file it is.
  using FinalPath = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
  static const auto finalPath = reinterpret_cast<FinalPath>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFinalPathNameByHandleW")));
  if (!g_wide || finalPath == nullptr) return path;
  // Asked of every existing target, not only of reparse points: Wine shows a
  // Unix symbolic link as a plain file, and only the final path tells.
  HANDLE handle = OpenForIdentity(path);
  if (handle == INVALID_HANDLE_VALUE) return path;  // nothing there yet: the name given is made
  std::vector<wchar_t> buffer(MAX_PATH);
  DWORD n = finalPath(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = finalPath(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
  }
  CloseHandle(handle);
  // A device or a pipe has no final path. The \\?\ form stays: every call
  // the replacement makes takes it, and it has no length limit.
  if (n == 0 || n >= buffer.size()) return path;
  return FromWide(buffer.data(), n);
}

bool CanWriteExisting(const std::u16string& path) {
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return false;
  }
  HANDLE handle = g_wide ? CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, ShareModes(), nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr)
                         : CreateFileA(NarrowPath(path).c_str(), GENERIC_WRITE, ShareModes(), nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(handle);
  return true;
}

std::FILE* CreateNewFile(const std::u16string& path, bool* taken) {
  *taken = false;
  const DWORD share = FILE_SHARE_READ | (g_wide ? FILE_SHARE_DELETE : 0);
  HANDLE handle = g_wide ? CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr)
                         : CreateFileA(NarrowPath(path).c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  std::FILE* file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(handle);
    }
    RemoveFile(path);
  }
  return file;
}

std::uint32_t ProcessNumber() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

void KeepFacts(std::FILE*, const std::u16string& path, const PathFacts& target) {
  // A new file keeps what it was made with, as fopen("wb") would have made it.
  if (!target.exists) return;
  // A file system without these attributes keeps the file as it made it.
  const DWORD attributes = target.keep != 0 ? target.keep : FILE_ATTRIBUTE_NORMAL;
  if (g_wide) {
    SetFileAttributesW(WidePath(path).c_str(), attributes);
  } else {
    SetFileAttributesA(NarrowPath(path).c_str(), attributes);
  }
}

bool SyncFile(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE) return false;
  // A device or a pipe has nothing on a disk to sync.
  return GetFileType(handle) != FILE_TYPE_DISK || FlushFileBuffers(handle) != 0;
}

ReplaceOutcome MoveIntoPlace(const std::u16string& from, const std::u16string& to) {
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (g_wide) {
    const std::wstring source = WidePath(from);
    const std::wstring target = WidePath(to);
    // An existing file is replaced keeping what a rename would drop: its
    // permissions, owner, creation time and alternate streams.
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
      // A target held open without delete sharing (the game running) can be
      // neither replaced nor renamed over; asked first, since a failed
      // ReplaceFileW may leave a file of its own behind (Wine does).
      HANDLE held = CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (held == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_SHARING_VIOLATION) return ReplaceOutcome::kRefused;
      } else {
        CloseHandle(held);
      }
      if (ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) !=
          0) {
        return ReplaceOutcome::kReplaced;
      }
      const DWORD error = GetLastError();
      // Without a backup name these say that the old file is gone while the
      // new one still has its scratch name.
      if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        if (MoveFileExW(source.c_str(), target.c_str(), flags) != 0) return ReplaceOutcome::kReplaced;
        return GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES ? ReplaceOutcome::kTargetLost
                                                                             : ReplaceOutcome::kRefused;
      }
    }
    // A new name, or a file system that cannot replace (FAT keeps no ACL).
    return MoveFileExW(source.c_str(), target.c_str(), flags) != 0 ? ReplaceOutcome::kReplaced
                                                                   : ReplaceOutcome::kRefused;
  }
  const std::string source = NarrowPath(from);
  const std::string target = NarrowPath(to);
  // Windows 9x has no MoveFileExA, or one that only says so.
  using MoveEx = BOOL(WINAPI*)(LPCSTR, LPCSTR, DWORD);
  static const auto moveEx = reinterpret_cast<MoveEx>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "MoveFileExA")));
  if (moveEx != nullptr) {
    if (moveEx(source.c_str(), target.c_str(), flags) != 0) return ReplaceOutcome::kReplaced;
    if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return ReplaceOutcome::kRefused;
  }
  // Two steps: between them the target's name holds nothing.
  const bool existed = GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (existed && DeleteFileA(target.c_str()) == 0) return ReplaceOutcome::kRefused;
  if (MoveFileA(source.c_str(), target.c_str()) != 0) return ReplaceOutcome::kReplaced;
  return existed ? ReplaceOutcome::kTargetLost : ReplaceOutcome::kRefused;
}

bool RemoveFile(const std::u16string& path) {
  return (g_wide ? DeleteFileW(WidePath(path).c_str()) : DeleteFileA(NarrowPath(path).c_str())) != 0;
}

void WatchScratchFile(const std::u16string& path, std::FILE* file) {
  static bool installed = false;
  g_scratch.store(nullptr);
  g_scratch_file.store(nullptr);
  g_watched.wide = WidePath(path);
  g_watched.narrow = NarrowPath(path);
  g_scratch_file.store(g_wide ? nullptr : file);
  g_scratch.store(&g_watched);
  if (!installed) {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    installed = true;
  }
}

void UnwatchScratchStream() { g_scratch_file.store(nullptr); }

void ForgetScratchFile() {
  g_scratch.store(nullptr);
  g_scratch_file.store(nullptr);
}

EndsHeld::EndsHeld() { EnterCriticalSection(&g_end_guard.section); }

EndsHeld::~EndsHeld() { LeaveCriticalSection(&g_end_guard.section); }

}  // namespace platform
}  // namespace lzhdat
