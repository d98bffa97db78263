// Test helper: reads back a program's version resource and manifest as
// Windows reads them, one "key: value" line each, then the manifest's text.
//   lzhdat_version_probe PROGRAM.exe
// Status 1 when the program has no version resource, 3 when it has no
// manifest.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Keeps the output plain ASCII: each wchar_t from 0x80 up becomes one '?'.
std::string Narrow(const wchar_t* text) {
  std::string bytes;
  for (; *text != L'\0'; ++text) bytes += *text < 0x80 ? static_cast<char>(*text) : '?';
  return bytes;
}

std::string Dotted(DWORD high, DWORD low) {
  char text[64];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  std::vector<unsigned char> info(size);
  // A size of 0 is tested first, so the empty buffer is never passed on.
  if (size == 0 || GetFileVersionInfoW(argv[1], 0, size, info.data()) == 0) {
    std::printf("no version resource\n");
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // VerQueryValueW hands back pointers into info, not copies, so info must stay alive and
  // unchanged while fixed, translation and value are in use.
  if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) != 0 && fixed != nullptr) {
    std::printf("fixed file version: %s\n", Dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
    std::printf("fixed product version: %s\n", Dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
    std::printf("file type: %lu\n", fixed->dwFileType);
  }
  struct Translation {
    WORD language;
    WORD code_page;
  }* translation = nullptr;
  // The length here is in bytes; less than one whole pair counts as none. Only the first pair is
  // used, even if the program lists several.
  if (VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ==
          0 ||
      length < sizeof(Translation)) {
    std::printf("no translation\n");
    return 1;
  }
  std::printf("translation: %04x %04x\n", translation->language, translation->code_page);
  for (const wchar_t* name : {L"FileDescription", L"FileVersion", L"InternalName", L"OriginalFilename",
                              L"ProductName", L"ProductVersion"}) {
    wchar_t query[128];
    // The string table is named by the pair in hexadecimal: language 0x0409 with code page 0x04B0
    // asks for \StringFileInfo\040904b0\FileVersion.
    std::swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->code_page,
                  name);
    wchar_t* value = nullptr;
    // A name the table lacks is left out of the output and does not change the exit status.
    if (VerQueryValueW(info.data(), query, reinterpret_cast<void**>(&value), &length) != 0 && value != nullptr) {
      std::printf("%s: %s\n", Narrow(name).c_str(), Narrow(value).c_str());
    }
  }

  // Loaded as data: nothing of the program runs.
  const HMODULE program = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // Type 24 is RT_MANIFEST, looked up under number 1. A failure at any step passes null along, so
  // the one test below covers loading, finding and reading.
  const HRSRC found = program != nullptr ? FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
  const HGLOBAL loaded = found != nullptr ? LoadResource(program, found) : nullptr;
  if (loaded == nullptr) {
    std::printf("no manifest\n");
    return 3;
  }
  std::printf("manifest:\n");
  // Written by its size, because resource data need not end in a 0.
  std::fwrite(LockResource(loaded), 1, SizeofResource(program, found), stdout);
  return 0;
}
