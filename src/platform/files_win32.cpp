// Windows side of files: opening them, what they are and which file a name
// reaches, the folders a run starts in, and the replace step that puts a
// scratch file in a target's place.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/units.h"

namespace lzhdat {
namespace platform {

std::u16string ProgramFilePath() {
  // A result that fills the buffer may have been cut short: grow and ask again.
  for (DWORD room = MAX_PATH;; room *= 2) {
    if (WideCharacters()) {
      std::vector<wchar_t> buffer(room);
      const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), room);
      if (n == 0) return std::u16string();
      if (n < room) return FromWide(buffer.data(), n);
    } else {
      std::vector<char> buffer(room);
      const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), room);
      if (n == 0) return std::u16string();
      if (n < room) return WidenBytes(buffer.data(), n);
    }
    if (room > 1u << 20) return std::u16string();
  }
}

bool ChangeDirectory(const std::u16string& path) {
  if (WideCharacters()) return _wchdir(WidePath(path).c_str()) == 0;
  return _chdir(NarrowPath(path).c_str()) == 0;
}

std::u16string CurrentDirectory() {
  if (WideCharacters()) {
    // _wgetcwd gives no folder of MAX_PATH characters or more whole.
    const DWORD room = GetCurrentDirectoryW(0, nullptr);
    if (room == 0) return std::u16string();
    std::vector<wchar_t> buffer(room);
    const DWORD n = GetCurrentDirectoryW(room, buffer.data());
    return n == 0 || n >= room ? std::u16string() : FromWide(buffer.data(), n);
  }
  for (int room = MAX_PATH;; room *= 2) {
    std::vector<char> buffer(static_cast<std::size_t>(room));
    if (_getcwd(buffer.data(), room) != nullptr) return WidenBytes(buffer.data(), std::strlen(buffer.data()));
    if (errno != ERANGE || room > (1 << 20)) return std::u16string();
  }
}

std::FILE* OpenFile(const std::u16string& path, const char* mode) {
  if (WideCharacters()) {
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
  return WideCharacters() ? CreateFileW(WidePath(path).c_str(), 0, share, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                          : CreateFileA(NarrowPath(path).c_str(), 0, share, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

bool HeldByAnotherProgram(const std::u16string& path) {
  // As the C library opens a file for update: sharing reads and writes.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
    handle = CreateFileA(NarrowPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  const DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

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
DWORD ShareModes() { return FILE_SHARE_READ | FILE_SHARE_WRITE | (WideCharacters() ? FILE_SHARE_DELETE : 0); }

DWORD Attributes(const std::u16string& path) {
  return WideCharacters() ? GetFileAttributesW(WidePath(path).c_str()) : GetFileAttributesA(NarrowPath(path).c_str());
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
  if (!WideCharacters() || finalPath == nullptr) return path;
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
  HANDLE handle = WideCharacters() ? CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, ShareModes(), nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                   : CreateFileA(NarrowPath(path).c_str(), GENERIC_WRITE, ShareModes(), nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(handle);
  return true;
}

std::FILE* CreateNewFile(const std::u16string& path, bool* taken) {
  *taken = false;
  const DWORD share = FILE_SHARE_READ | (WideCharacters() ? FILE_SHARE_DELETE : 0);
  HANDLE handle = WideCharacters() ? CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW,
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
  if (WideCharacters()) {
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
  if (WideCharacters()) {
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
  return (WideCharacters() ? DeleteFileW(WidePath(path).c_str()) : DeleteFileA(NarrowPath(path).c_str())) != 0;
}

}  // namespace platform
}  // namespace lzhdat
