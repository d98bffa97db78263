// POSIX side of folders: listing one for the packer, the times and names of
// the files in it, and the unnamed scratch file of the -lh5- encoding.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/units.h"

namespace lzhdat {
namespace platform {

// Sorts directory entries by what lstat and stat say of them, and finds room for a scratch file by
// trying folders in turn. Names are widened byte by byte on the way in, and NarrowPath gives the
// same bytes back for system calls and archives. ListFolder fails only when the folder does not
// open, while OpenAnonymousScratch stops at the first ScratchIn call that yields a stream.
bool ListFolder(const std::u16string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  const std::string path = NarrowPath(folder);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    FolderEntry e;
    e.name = WidenBytes(name, std::strlen(name));
    e.hidden = name[0] == '.';
    const std::string full = path + "/" + name;
    struct stat own {};
    if (::lstat(full.c_str(), &own) != 0) {
      entries->push_back(e);  // gone meanwhile: neither file nor folder
      continue;
    }
    // lstat describes the link itself, so stat follows it to its end. A dangling link or a loop
    // fails there and is still listed, with file, folder and folderLink all false.
    if (S_ISLNK(own.st_mode)) {
      struct stat end {};
      if (::stat(full.c_str(), &end) == 0) {
        e.file = S_ISREG(end.st_mode);
        e.folderLink = S_ISDIR(end.st_mode);
      }
    } else {
      e.file = S_ISREG(own.st_mode);
      e.folder = S_ISDIR(own.st_mode);
    }
    entries->push_back(e);
  }
  ::closedir(dir);
  return true;
}

bool FileModifiedTime(std::FILE* file, std::int64_t* seconds) {
  struct stat info {};
  if (::fstat(fileno(file), &info) != 0) return false;
  *seconds = static_cast<std::int64_t>(info.st_mtime);
  return true;
}

bool NamesAreUtf8Bytes() { return true; }

bool ArchiveNameBytes(const std::u16string& name, std::string* bytes) {
  *bytes = NarrowPath(name);
  return true;
}

namespace {

std::FILE* ScratchIn(const std::string& folder) {
  if (folder.empty()) return nullptr;
#ifdef O_TMPFILE
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
  int fd = -1;
#endif
  if (fd < 0) {
    // A file system without O_TMPFILE: a name that is removed at once.
    std::string pattern = folder + "/.lzhdat-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable buffer. The unlink below
    // then removes that very name, while the descriptor keeps the file alive.
    fd = ::mkstemp(&pattern[0]);
    if (fd < 0) return nullptr;
    ::unlink(pattern.c_str());
  }
  std::FILE* file = ::fdopen(fd, "w+b");
  // A failed fdopen leaves the descriptor open, so it is closed here; after success, fclose on the
  // stream closes it.
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

std::FILE* OpenAnonymousScratch(const std::u16string& folder) {
  if (std::FILE* file = ScratchIn(NarrowPath(folder))) return file;
  const char* temporary = std::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one.
  if (temporary != nullptr && *temporary != '\0') {
    if (std::FILE* file = ScratchIn(temporary)) return file;
  }
  return ScratchIn("/tmp");
}

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace platform
}  // namespace lzhdat
