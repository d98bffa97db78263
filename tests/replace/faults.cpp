// Test helper, never shipped, loaded with LD_PRELOAD: makes one call fail
// that a real system lets fail only rarely, as LZHDAT_FAULT says:
//   seek-after-copy   once the kernel has copied bytes between two files
//                     (copy_file_range), the next fseek fails with EIO, as a
//                     seek on a failing device or network file system can;
//   alloc-after-open  once a file has been made and opened as a C library
//                     stream (fdopen), the next aligned allocation (the
//                     stream's buffer) runs out of memory;
//   no-unnamed-file   open with O_TMPFILE fails with EOPNOTSUPP, as on FAT,
//                     FUSE and NFS;
//   no-link-by-descriptor
//                     linkat with AT_EMPTY_PATH fails with ENOENT, as it
//                     does for an ordinary user on older kernels.
// The program must then stop, and leave nothing it made.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool g_armed = false;

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool Fault(const char* name) {
  const char* fault = std::getenv("LZHDAT_FAULT");
  return fault != nullptr && std::strcmp(fault, name) == 0;
}

}  // namespace

extern "C" ssize_t copy_file_range(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count,
                                   unsigned int flags) {
  using Real = ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int);
  static const Real real = Next<Real>("copy_file_range");
  const ssize_t n = real(in, inOffset, out, outOffset, count, flags);
  if (n > 0 && Fault("seek-after-copy")) g_armed = true;
  return n;
}

extern "C" int open(const char* path, int flags, ...) {
  using Real = int (*)(const char*, int, ...);
  static const Real real = Next<Real>("open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = va_arg(rest, mode_t);
    va_end(rest);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE && Fault("no-unnamed-file")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real(path, flags, mode);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  using Real = int (*)(int, const char*, int, const char*, int);
  static const Real real = Next<Real>("linkat");
  if ((flags & AT_EMPTY_PATH) != 0 && Fault("no-link-by-descriptor")) {
    errno = ENOENT;
    return -1;
  }
  return real(fromFolder, from, toFolder, to, flags);
}

extern "C" int fseek(std::FILE* file, long offset, int whence) {
  using Real = int (*)(std::FILE*, long, int);
  static const Real real = Next<Real>("fseek");
  if (g_armed && Fault("seek-after-copy")) {
    g_armed = false;
    errno = EIO;
    return -1;
  }
  return real(file, offset, whence);
}

extern "C" std::FILE* fdopen(int fd, const char* mode) {
  using Real = std::FILE* (*)(int, const char*);
  static const Real real = Next<Real>("fdopen");
  std::FILE* file = real(fd, mode);
  if (file != nullptr && Fault("alloc-after-open")) g_armed = true;
  return file;
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
  if (g_armed && Fault("alloc-after-open")) {
    g_armed = false;
    throw std::bad_alloc();
  }
  void* block = std::aligned_alloc(static_cast<std::size_t>(alignment),
                                   (size + static_cast<std::size_t>(alignment) - 1) & ~(static_cast<std::size_t>(alignment) - 1));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
