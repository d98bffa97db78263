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
  // As the C library opens a file for update, and sharing deletion too, so
  // that only a holder who shares no reads or writes keeps it out.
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
  return CompareFiles(left, right) == FileSameness::kSame;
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

bool IsStandardStreamFile(const std::u16string& path) { return StandardStreamsWritingTo(path) != 0; }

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
  // DELETE: the file is marked for deletion as soon as it is made.
  HANDLE handle = WideCharacters() ? CreateFileW(WidePath(path).c_str(), GENERIC_WRITE | DELETE, share, nullptr, CREATE_NEW,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr)
                                   : CreateFileA(NarrowPath(path).c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return nullptr;
  }
  std::FILE* file = FileOfHandle(handle, _O_WRONLY | _O_BINARY, "wb");
  if (file == nullptr) RemoveFile(path);
  return file;
}

std::FILE* FileOfHandle(void* handle, int fdFlags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), fdFlags);
  std::FILE* file = fd >= 0 ? _fdopen(fd, mode) : nullptr;
  if (file == nullptr) {
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(handle);
    }
  }
  return file;
}

std::uint32_t ProcessNumber() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

namespace {

// SetFileInformationByHandle, from Vista on; null before.
using SetInformation = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
SetInformation SetInformationCall() {
  return reinterpret_cast<SetInformation>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetFileInformationByHandle")));
}

}  // namespace

void KeepFacts(std::FILE* file, const std::u16string& path, const PathFacts& target) {
  // A new file keeps what it was made with, as fopen("wb") would have made it.
  if (!target.exists) return;
  // A file system without these attributes keeps the file as it made it.
  const DWORD attributes = target.keep != 0 ? target.keep : FILE_ATTRIBUTE_NORMAL;
  // By the handle where the system can: a file marked for deletion opens by
  // no name. Times of 0 stay as they are.
  static const auto set = SetInformationCall();
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes;
  if (set != nullptr && WideCharacters() && handle != INVALID_HANDLE_VALUE &&
      set(handle, FileBasicInfo, &basic, sizeof basic) != 0) {
    return;
  }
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

// Windows writes back on its own schedule; FlushFileBuffers does the rest.
void StartWriteBack(std::FILE*, std::int64_t, std::int64_t) {}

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

// ---- Standard streams, file identity, positioned reads and writes ----

bool DoubleColonNamesAStream() { return true; }

FileSameness CompareFiles(const std::u16string& left, const std::u16string& right) {
  if (left.empty() || right.empty()) return FileSameness::kDifferent;
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  if (!FileIdentity(left, &a) || !FileIdentity(right, &b)) return FileSameness::kDifferent;
  // Some file systems (a network share, an old FAT driver) give no identity.
  const auto none = [](const BY_HANDLE_FILE_INFORMATION& info) {
    return info.dwVolumeSerialNumber == 0 && info.nFileIndexHigh == 0 && info.nFileIndexLow == 0;
  };
  if (none(a) || none(b)) return FileSameness::kUnknown;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                 a.nFileIndexLow == b.nFileIndexLow
             ? FileSameness::kSame
             : FileSameness::kDifferent;
}

unsigned StandardStreamsWritingTo(const std::u16string& path) {
  if (path.empty()) return 0;
  HANDLE named = OpenForIdentity(path);
  if (named == INVALID_HANDLE_VALUE) return 0;
  std::uint64_t volume = 0;
  std::uint8_t id[16];
  const bool known = OpenFileIdentity(named, &volume, id);
  CloseHandle(named);
  if (!known) return 0;
  unsigned streams = 0;
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE stream = GetStdHandle(which);
    // Consoles and the null device are character devices.
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE || GetFileType(stream) != FILE_TYPE_DISK) continue;
    std::uint64_t streamVolume = 0;
    std::uint8_t streamId[16];
    if (OpenFileIdentity(stream, &streamVolume, streamId) && streamVolume == volume &&
        std::memcmp(streamId, id, sizeof id) == 0) {
      streams |= which == STD_OUTPUT_HANDLE ? kStandardOutput : kStandardError;
    }
  }
  return streams;
}

namespace {

// One call at an offset on NT; Windows 9x takes no offset with a file's
// ReadFile or WriteFile, so it moves the file pointer first.
template <typename Call>
std::int64_t AtOffset(std::FILE* file, std::int64_t offset, std::int64_t count, Call call) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE || count < 0 || count > 0x7FFFFFFF) return -1;
  DWORD moved = 0;
  if (WideCharacters()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (call(handle, static_cast<DWORD>(count), &moved, &at) != 0) return moved;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  LONG high = static_cast<LONG>(offset >> 32);
  if (SetFilePointer(handle, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR) {
    return -1;
  }
  return call(handle, static_cast<DWORD>(count), &moved, nullptr) != 0 ? static_cast<std::int64_t>(moved) : -1;
}

}  // namespace

std::int64_t ReadAt(std::FILE* file, std::int64_t offset, void* buffer, std::int64_t count) {
  return AtOffset(file, offset, count, [buffer](HANDLE handle, DWORD n, DWORD* moved, OVERLAPPED* at) {
    return ReadFile(handle, buffer, n, moved, at);
  });
}

std::int64_t WriteAt(std::FILE* file, std::int64_t offset, const void* buffer, std::int64_t count) {
  return AtOffset(file, offset, count, [buffer](HANDLE handle, DWORD n, DWORD* moved, OVERLAPPED* at) {
    return WriteFile(handle, buffer, n, moved, at);
  });
}

// ---- Scratch files no end leaves behind ----

// Windows has no unnamed file; the delete mark serves instead.
std::FILE* CreateUnnamedFile(const std::u16string&) { return nullptr; }

bool NameUnnamedFile(std::FILE*, const std::u16string&, bool* taken) {
  *taken = false;
  return false;
}

bool MarkForDeletion(std::FILE* file, bool deleted) {
  // From Vista on; Windows 9x has neither the call nor the sharing it needs.
  static const auto set = SetInformationCall();
  if (set == nullptr || !WideCharacters()) return false;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return set(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// The replace step (ReplaceFileW) keeps the target's ACL and streams.
bool CopyExtendedAttributes(const std::u16string&, std::FILE*) { return true; }

}  // namespace platform
}  // namespace lzhdat
