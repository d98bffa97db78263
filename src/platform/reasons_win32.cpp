// Windows side of the open-failure reasons: what the file system says of a
// path, in the run's character mode.
#include <windows.h>

#include "platform/platform.h"
#include "platform/units.h"

namespace lzhdat {
namespace platform {
namespace {

bool Facts(const std::u16string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  if (WideCharacters()) return GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, data) != 0;
  return GetFileAttributesExA(NarrowPath(path).c_str(), GetFileExInfoStandard, data) != 0;
}

}  // namespace

PathTrouble DiagnosePath(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (Facts(path, &data)) return PathTrouble::kNone;
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return PathTrouble::kMissing;
    case ERROR_ACCESS_DENIED:
      return PathTrouble::kNoEntry;
    case ERROR_DIRECTORY:
      return PathTrouble::kNotFolder;
    default:
      return PathTrouble::kOther;
  }
}

bool CanReadExisting(const std::u16string& path) {
  // As the C library opens a file for reading: sharing reads and writes.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE handle = WideCharacters() ? CreateFileW(WidePath(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr)
                                   : CreateFileA(NarrowPath(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

std::int64_t FileLength(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!Facts(path, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return -1;
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace platform
}  // namespace lzhdat
