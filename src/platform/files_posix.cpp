// POSIX side of files: opening them, what they are and which file a name
// reaches, the folders a run starts in, and the replace step that puts a
// scratch file in a target's place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/units.h"

namespace lzhdat {
namespace platform {

std::u16string ProgramFilePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::u16string();
    if (static_cast<std::size_t>(n) < buffer.size()) return WidenBytes(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

bool ChangeDirectory(const std::u16string& path) { return ::chdir(NarrowPath(path).c_str()) == 0; }

std::u16string CurrentDirectory() {
  std::vector<char> buffer(256);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return WidenBytes(buffer.data(), std::strlen(buffer.data()));
    if (errno != ERANGE) return std::u16string();
    buffer.resize(buffer.size() * 2);
  }
}

std::FILE* OpenFile(const std::u16string& path, const char* mode) {
  return std::fopen(NarrowPath(path).c_str(), mode);
}

FileFacts DescribeFile(std::FILE* file) {
  FileFacts facts;
  struct stat info {};
  if (::fstat(fileno(file), &info) != 0) return facts;
  facts.directory = S_ISDIR(info.st_mode);
  facts.regular = S_ISREG(info.st_mode);
  facts.length = static_cast<std::int64_t>(info.st_size);
  return facts;
}

std::int64_t CopyFileRange(std::FILE* from, std::int64_t fromOffset, std::FILE* to, std::int64_t toOffset,
                           std::int64_t count) {
  loff_t in = static_cast<loff_t>(fromOffset);
  loff_t out = static_cast<loff_t>(toOffset);
  std::int64_t copied = 0;
  while (copied < count) {
    const ssize_t n = ::copy_file_range(fileno(from), &in, fileno(to), &out,
                                        static_cast<std::size_t>(count - copied), 0);
    if (n <= 0) break;  // unsupported here, a full disk, or the source ended: the caller goes on
    copied += n;
  }
  return copied;
}

// Nothing keeps others from opening a file here.
bool HeldByAnotherProgram(const std::u16string&) { return false; }

bool SameExistingFile(const std::u16string& left, const std::u16string& right) {
  struct stat a {};
  struct stat b {};
  if (::stat(NarrowPath(left).c_str(), &a) != 0 || ::stat(NarrowPath(right).c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsStandardStreamFile(const std::u16string& path) {
  struct stat named {};
  if (path.empty() || ::stat(NarrowPath(path).c_str(), &named) != 0 || S_ISCHR(named.st_mode)) return false;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream {};
    if (::fstat(fd, &stream) == 0 && stream.st_dev == named.st_dev && stream.st_ino == named.st_ino) return true;
  }
  return false;
}

// ---- Replacing a file ----

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

PathFacts DescribePath(const std::u16string& path) {
  PathFacts facts;
  struct stat info {};
  if (::stat(NarrowPath(path).c_str(), &info) != 0) return facts;
  facts.exists = true;
  facts.regular = S_ISREG(info.st_mode);
  facts.directory = S_ISDIR(info.st_mode);
  facts.names = static_cast<std::int32_t>(info.st_nlink);
  facts.keep = static_cast<std::uint32_t>(info.st_mode & 07777);
  facts.owner = static_cast<std::int64_t>(info.st_uid);
  facts.group = static_cast<std::int64_t>(info.st_gid);
  return facts;
}

std::u16string FollowLinks(const std::u16string& path) {
  std::string current = NarrowPath(path);
  // As many links as the kernel follows before it calls the chain a loop.
  for (int hop = 0; hop <= 40; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return WidenBytes(current.data(), current.size());
    }
    std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
    const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::u16string();  // changed meanwhile
    const std::string text(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t slash = current.rfind('/');
    current = text[0] == '/' || slash == std::string::npos ? text : current.substr(0, slash + 1) + text;
  }
  return std::u16string();
}

bool CanWriteExisting(const std::u16string& path) {
  const int fd = ::open(NarrowPath(path).c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::FILE* CreateNewFile(const std::u16string& path, bool* taken) {
  *taken = false;
  const std::string name = NarrowPath(path);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    *taken = errno == EEXIST;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    ::unlink(name.c_str());
  }
  return file;
}

std::uint32_t ProcessNumber() { return static_cast<std::uint32_t>(::getpid()); }

void KeepFacts(std::FILE* file, const std::u16string&, const PathFacts& target) {
  const int fd = fileno(file);
  // A refused fchown or fchmod is not the end of the run: FAT keeps neither
  // (the kernel's vfat says EPERM, fusefat ENOSYS), and the new file then has
  // what the file system gives every file there.
  if (!target.exists) {
    // What fopen("wb") gives a new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return;
  }
  mode_t mode = static_cast<mode_t>(target.keep & 07777);
  struct stat own {};
  const auto owner = static_cast<uid_t>(target.owner);
  const auto group = static_cast<gid_t>(target.group);
  if (::fstat(fd, &own) != 0 ||
      ((own.st_uid != owner || own.st_gid != group) && ::fchown(fd, owner, group) != 0)) {
    // Only root may give a file away: the new file stays ours, and a
    // set-id bit must not pass to an owner it was never meant for.
    mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
  }
  ::fchmod(fd, mode);
}

bool SyncFile(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  struct stat info {};
  // A device or a pipe has nothing to sync, and fsync refuses it (EINVAL).
  if (::fstat(fileno(file), &info) == 0 && !S_ISREG(info.st_mode)) return true;
  return ::fsync(fileno(file)) == 0;
}

ReplaceOutcome MoveIntoPlace(const std::u16string& from, const std::u16string& to) {
  const std::string target = NarrowPath(to);
  if (::rename(NarrowPath(from).c_str(), target.c_str()) != 0) return ReplaceOutcome::kRefused;
  // The new entry reaches the disk with the folder; a folder that cannot be
  // synced (some file systems refuse) still holds the whole new file.
  const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return ReplaceOutcome::kReplaced;
}

bool RemoveFile(const std::u16string& path) { return ::unlink(NarrowPath(path).c_str()) == 0; }

}  // namespace platform
}  // namespace lzhdat
