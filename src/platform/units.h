// The path rule both sides of the platform layer share, for its own files
// only: how the seam's 16-bit code units become the system's characters, and
// how the system's characters come back as code units.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace lzhdat {
namespace platform {

// For the 8-bit calls each code unit gives its low 8 bits, so that on Linux
// path bytes reach the file system exactly as they came in. Console text in
// 8-bit mode takes the same bytes.
inline std::string NarrowPath(const std::u16string& path) {
  std::string bytes(path.size(), '\0');
  for (std::size_t i = 0; i < path.size(); ++i) {
    bytes[i] = static_cast<char>(static_cast<unsigned char>(path[i] & 0xFFu));
  }
  return bytes;
}

// Bytes from an 8-bit call, each the code unit of its value.
inline std::u16string WidenBytes(const char* bytes, std::size_t count) {
  std::u16string text(count, u'\0');
  for (std::size_t i = 0; i < count; ++i) {
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
  }
  return text;
}

#ifdef _WIN32
// True on the NT family, where paths reach the 16-bit calls unit for unit;
// chosen once by ChooseCharacterMode.
bool WideCharacters();

// wchar_t is 16 bits here; the copies keep the code units and avoid aliasing
// one character type as another.
inline std::wstring WidePath(const std::u16string& path) {
  std::wstring units(path.size(), L'\0');
  for (std::size_t i = 0; i < path.size(); ++i) units[i] = static_cast<wchar_t>(path[i]);
  return units;
}

inline std::u16string FromWide(const wchar_t* units, std::size_t count) {
  std::u16string text(count, u'\0');
  for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char16_t>(units[i]);
  return text;
}

// A C library file over a handle the caller made (a void*, so that this
// header needs no windows.h): fdFlags for the descriptor, mode for the
// file. Null on failure, with the handle closed.
std::FILE* FileOfHandle(void* handle, int fdFlags, const char* mode);
#endif

}  // namespace platform
}  // namespace lzhdat
