// POSIX side of the open-failure reasons: what stat and open say of a path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/units.h"

namespace lzhdat {
namespace platform {

PathTrouble DiagnosePath(const std::u16string& path) {
  struct stat info {};
  if (::stat(NarrowPath(path).c_str(), &info) == 0) return PathTrouble::kNone;
  const int error = errno;
  if (error == ENOENT) return PathTrouble::kMissing;
  // A folder on the way without search permission.
  if (error == EACCES) return PathTrouble::kNoEntry;
  return error == ENOTDIR ? PathTrouble::kNotFolder : PathTrouble::kOther;
}

bool CanReadExisting(const std::u16string& path) {
  const int fd = ::open(NarrowPath(path).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::int64_t FileLength(const std::u16string& path) {
  struct stat info {};
  if (::stat(NarrowPath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

}  // namespace platform
}  // namespace lzhdat
