// What users of Windows expect of names and text, and what they are told
// about a file.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace lzhdat {
namespace platform {

// Its file systems fold letter case in names.
bool NamesIgnoreCase() { return true; }

bool SlashQuestionAsksForHelp() { return true; }

// cmd.exe begins its prompt with a line end of its own.
bool PromptStartsOnItsOwnLine() { return true; }

char16_t SeparatorShown() { return u'\\'; }

bool HeldByAnotherProgram(const std::u16string& path) {
  // As the C library opens a file for update: sharing reads and writes.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const std::wstring wide(path.begin(), path.end());
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
    std::string bytes;
    for (const char16_t unit : path) bytes += static_cast<char>(unit & 0xFF);
    handle = CreateFileA(bytes.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  const DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

}  // namespace platform
}  // namespace lzhdat
