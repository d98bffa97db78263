// Test helper, never shipped, loaded with LD_PRELOAD: once the kernel has
// copied bytes between two files (copy_file_range), the next fseek fails with
// EIO, as a seek on a failing device or network file system can. The program
// must then stop rather than go on reading or writing elsewhere.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

bool g_copied = false;

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t copy_file_range(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count,
                                   unsigned int flags) {
  using Real = ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int);
  static const Real real = Next<Real>("copy_file_range");
  const ssize_t n = real(in, inOffset, out, outOffset, count, flags);
  if (n > 0) g_copied = true;
  return n;
}

extern "C" int fseek(std::FILE* file, long offset, int whence) {
  using Real = int (*)(std::FILE*, long, int);
  static const Real real = Next<Real>("fseek");
  if (g_copied) {
    g_copied = false;
    errno = EIO;
    return -1;
  }
  return real(file, offset, whence);
}
