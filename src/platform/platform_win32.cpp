// Windows side of the platform seam, on msvcrt through the MinGW-w64 headers.
// On the NT family paths go to the 16-bit calls unit for unit; otherwise each
// code unit gives its low 8 bits to the 8-bit calls.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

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
  // Normal exit processing, so buffered file output still reaches its file;
  // never status 0 after a crash.
  std::exit(-1);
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

}  // namespace platform
}  // namespace lzhdat
