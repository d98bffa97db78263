// Windows side of folders: listing one for the packer, the times and names of
// the files in it, and the unnamed scratch file of the -lh5- encoding.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/units.h"

namespace lzhdat {
namespace platform {
namespace {

// Turns Win32 find data into folder entries, converts names to code-page bytes and opens
// delete-on-close scratch files. Most of the work forks on WideCharacters(): UTF-16 names go
// through the W calls, while in 8-bit mode each byte travels as one code unit through the A calls,
// so the character mode must be chosen before anything here runs. Both listing loops meet again in
// IsDots and EntryOf, and OpenAnonymousScratch gives ScratchIn first the caller's folder, then
// TemporaryFolder's answer.
FolderEntry EntryOf(std::u16string name, DWORD attributes) {
  FolderEntry e;
  e.name = std::move(name);
  e.hidden = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
  e.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A junction or directory link carries both bits: 0x410 (directory 0x10, reparse point 0x400)
  // gives folderLink and not folder. A link to a file lacks the directory bit and counts as a
  // file, without a look at its target.
  e.folder = directory && !link;
  e.folderLink = directory && link;
  e.file = !directory && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  return e;
}

bool IsDots(const std::u16string& name) { return name == u"." || name == u".."; }

}  // namespace

bool ListFolder(const std::u16string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  std::u16string pattern = folder;
  if (!pattern.empty() && pattern.back() != u'/' && pattern.back() != u'\\') pattern += u'/';
  pattern += u'*';
  if (WideCharacters()) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(WidePath(pattern).c_str(), &data);
    // File-not-found means the folder is there but nothing matches, as in an empty drive root,
    // which has no "." entry; that is a successful, empty listing. A missing folder gives a
    // different error and returns false.
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
      std::u16string name = FromWide(data.cFileName, std::wcslen(data.cFileName));
      if (!IsDots(name)) entries->push_back(EntryOf(std::move(name), data.dwFileAttributes));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
  }
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(NarrowPath(pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    std::u16string name = WidenBytes(data.cFileName, std::strlen(data.cFileName));
    if (!IsDots(name)) entries->push_back(EntryOf(std::move(name), data.dwFileAttributes));
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return true;
}

bool FileModifiedTime(std::FILE* file, std::int64_t* seconds) {
  struct _stat64 info {};
  if (_fstat64(_fileno(file), &info) != 0) return false;
  *seconds = static_cast<std::int64_t>(info.st_mtime);
  return true;
}

bool NamesAreUtf8Bytes() { return false; }

bool ArchiveNameBytes(const std::u16string& name, std::string* bytes) {
  // An empty name takes this branch too, because WideCharToMultiByte fails on a length of 0 and
  // the name would be reported as having no bytes.
  if (!WideCharacters() || name.empty()) {
    // The 8-bit listing gives "?" for a character the code page lacks; no
    // Windows name holds one, and none opens by it.
    *bytes = NarrowPath(name);
    return name.find(u'?') == std::u16string::npos;
  }
  const std::wstring wide = WidePath(name);
  // No best fit: a character the code page lacks must not become another one.
  BOOL usedDefault = FALSE;
  // This first call only measures; the explicit length keeps a terminating null out of the count.
  // With code page 1252, "é" needs one byte, while "Ω" sets usedDefault and the name is refused
  // with bytes left untouched.
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, &usedDefault);
  if (n <= 0 || usedDefault) return false;
  bytes->assign(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), static_cast<int>(wide.size()), &(*bytes)[0], n,
                      nullptr, &usedDefault);
  return !usedDefault;
}

namespace {

std::FILE* ScratchIn(std::u16string folder) {
  if (folder.empty()) return nullptr;
  if (folder.back() != u'/' && folder.back() != u'\\') folder += u'/';
  // Delete-on-close ties the file's life to its handle, so the system removes it even when the
  // process is killed.
  const DWORD flags = FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE;
  // Process 4120 tries "lzhdat-4120-0.tmp" first. CREATE_NEW never opens an existing file, so a
  // second scratch file open in the same folder moves on to "-1".
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string number = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    std::u16string path = folder + u"lzhdat-";
    for (char c : number) path += static_cast<char16_t>(c);
    path += u".tmp";
    HANDLE handle = WideCharacters()
                        ? CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      flags, nullptr)
                        : CreateFileA(NarrowPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // Only a taken name is worth another number. Other errors, such as a missing folder, end the
      // search so that the caller can try its next folder.
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return nullptr;
    }
    // Binary mode keeps the C library from turning each 0x0A written into 0x0D 0x0A.
    return FileOfHandle(handle, _O_RDWR | _O_BINARY, "w+b");
  }
  return nullptr;
}

std::u16string TemporaryFolder() {
  if (WideCharacters()) {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // When the buffer is too small, GetTempPathW returns the size it needs, not a length, so a
    // value above MAX_PATH must not be used to read the buffer. The empty string makes ScratchIn
    // return null.
    return n > 0 && n <= MAX_PATH ? FromWide(buffer, n) : std::u16string();
  }
  char buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathA(MAX_PATH + 1, buffer);
  return n > 0 && n <= MAX_PATH ? WidenBytes(buffer, n) : std::u16string();
}

}  // namespace

std::FILE* OpenAnonymousScratch(const std::u16string& folder) {
  if (std::FILE* file = ScratchIn(folder)) return file;
  return ScratchIn(TemporaryFolder());
}

bool StdoutIsTerminal() {
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so a file, a pipe or the null device gives
  // false.
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace platform
}  // namespace lzhdat
