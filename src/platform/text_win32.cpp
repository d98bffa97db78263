// Windows side of text: the character mode, the arguments as typed, and
// console text in the console's code page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/units.h"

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

bool WideCharacters() { return g_wide; }

void ChooseCharacterMode() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  g_wide = GetVersionExA(&version) != 0 && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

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

}  // namespace

void PutConsoleText(ConsoleStream stream, const std::u16string& text) {
  std::FILE* file = stream == ConsoleStream::kOutput ? stdout : stderr;
  const std::string bytes = ConsoleBytes(text);
  // Every byte, a 0 of a name included.
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fflush(file);
}

}  // namespace platform
}  // namespace lzhdat
