// POSIX side of files: opening them, what they are and which file a name
// reaches, the folders a run starts in, and the replace step that puts a
// scratch file in a target's place.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
  return CompareFiles(left, right) == FileSameness::kSame;
}

bool IsStandardStreamFile(const std::u16string& path) { return StandardStreamsWritingTo(path) != 0; }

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

void StartWriteBack(std::FILE* file, std::int64_t offset, std::int64_t count) {
  if (count > 0) {
    ::sync_file_range(fileno(file), static_cast<off64_t>(offset), static_cast<off64_t>(count), SYNC_FILE_RANGE_WRITE);
  }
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

// ---- Standard streams, file identity, positioned reads and writes ----

bool DoubleColonNamesAStream() { return false; }

FileSameness CompareFiles(const std::u16string& left, const std::u16string& right) {
  struct stat a {};
  struct stat b {};
  if (::stat(NarrowPath(left).c_str(), &a) != 0 || ::stat(NarrowPath(right).c_str(), &b) != 0) {
    return FileSameness::kDifferent;
  }
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? FileSameness::kSame : FileSameness::kDifferent;
}

unsigned StandardStreamsWritingTo(const std::u16string& path) {
  struct stat named {};
  if (path.empty() || ::stat(NarrowPath(path).c_str(), &named) != 0 || S_ISCHR(named.st_mode)) return 0;
  unsigned streams = 0;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream {};
    if (::fstat(fd, &stream) == 0 && stream.st_dev == named.st_dev && stream.st_ino == named.st_ino) {
      streams |= fd == STDOUT_FILENO ? kStandardOutput : kStandardError;
    }
  }
  return streams;
}

std::int64_t ReadAt(std::FILE* file, std::int64_t offset, void* buffer, std::int64_t count) {
  for (;;) {
    const ssize_t n = ::pread(fileno(file), buffer, static_cast<std::size_t>(count), static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::int64_t WriteAt(std::FILE* file, std::int64_t offset, const void* buffer, std::int64_t count) {
  for (;;) {
    const ssize_t n = ::pwrite(fileno(file), buffer, static_cast<std::size_t>(count), static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

// ---- Scratch files no end leaves behind ----

namespace {

std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::FILE* CreateUnnamedFile(const std::u16string& folder) {
#ifdef O_TMPFILE
  const int fd = ::open(NarrowPath(folder).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;  // FAT, FUSE, NFS and old kernels refuse it
  // Named later through /proc where the kernel does not let this user link
  // by the descriptor itself: without /proc there would be no way to name it.
  if (::access(ProcName(fd).c_str(), F_OK) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "w+b");
  if (file == nullptr) ::close(fd);
  return file;
#else
  (void)folder;
  return nullptr;
#endif
}

bool NameUnnamedFile(std::FILE* file, const std::u16string& path, bool* taken) {
  const std::string name = NarrowPath(path);
  const int fd = fileno(file);
  // By the descriptor where the kernel allows it; else through the /proc
  // name, which a plain link() would not follow.
  int linked = ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
  if (linked != 0 && errno != EEXIST) {
    linked = ::linkat(AT_FDCWD, ProcName(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
  }
  *taken = linked != 0 && errno == EEXIST;
  return linked == 0;
}

bool MarkForDeletion(std::FILE*, bool) { return false; }

bool CopyExtendedAttributes(const std::u16string& from, std::FILE* file) {
  const std::string source = NarrowPath(from);
  const ssize_t length = ::listxattr(source.c_str(), nullptr, 0);
  if (length <= 0) return true;  // none, or a file system without them
  std::vector<char> names(static_cast<std::size_t>(length));
  const ssize_t listed = ::listxattr(source.c_str(), names.data(), names.size());
  if (listed < 0) return false;
  bool aclKept = true;
  for (std::size_t at = 0; at < static_cast<std::size_t>(listed);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    const bool acl = std::strcmp(name, "system.posix_acl_access") == 0;
    const ssize_t size = ::getxattr(source.c_str(), name, nullptr, 0);
    std::vector<char> value(static_cast<std::size_t>(size > 0 ? size : 0));
    const ssize_t got = size < 0 ? -1 : ::getxattr(source.c_str(), name, value.data(), value.size());
    // Attributes of the security and trusted classes may be refused to an
    // ordinary user; only the ACL decides who may read the file.
    if (got < 0 || ::fsetxattr(fileno(file), name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
      if (acl) aclKept = false;
    }
  }
  if (!aclKept) {
    // The ACL may have let others in that the bits do not show: none now.
    struct stat own {};
    if (::fstat(fileno(file), &own) == 0) ::fchmod(fileno(file), own.st_mode & 07700);
  }
  return aclKept;
}

}  // namespace platform
}  // namespace lzhdat
