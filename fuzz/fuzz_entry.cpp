// One fuzz input: the bytes of an archive. The header reader runs over a
// memory copy, then both passes run on temporary files, and the rules that
// hold between their results are checked; a broken rule aborts like a crash.
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "convert/convert.h"
#include "convert/extended_header.h"
#include "convert/level1_header.h"
#include "support/stream/stream.h"
#include "support/text/exception.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string g_source;
std::string g_target;
std::string g_inplace;

void Require(bool condition, const char* rule) {
  if (condition) return;
  std::fprintf(stderr, "fuzz rule broken: %s\n", rule);
  std::abort();
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  Require(f != nullptr, "temporary file can be written");
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

Bytes ReadFile(const std::string& path) {
  Bytes bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  std::uint8_t chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

lzhdat::String PathString(const std::string& path) {
  return lzhdat::StringFromBytes(reinterpret_cast<const std::uint8_t*>(path.data()),
                                 static_cast<std::int32_t>(path.size()));
}

// True when the pass ran to its end; false when it raised a stream error.
template <typename Pass>
bool Completes(Pass pass) {
  try {
    Require(pass(), "the temporary files open");
    return true;
  } catch (const lzhdat::TException&) {
    return false;
  }
}

void ReadHeaders(const std::uint8_t* data, std::size_t size) {
  lzhdat::TBankStream stream(Bytes(data, data + size));
  try {
    // Every header read moves forward by at least one byte, so this ends.
    while (auto h = lzhdat::TLevel1Header::ReadFromStream(stream)) {
      h->UpdateChecksum();
      lzhdat::ReadHeaderChain(stream, *h);
      const std::int64_t next = std::int64_t{stream.Pos()} + h->iCompSize;
      if (h->iCompSize < 0 || next > stream.Size()) break;
      stream.Seek(static_cast<std::int32_t>(next));
    }
  } catch (const lzhdat::TException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Both passes report every member on standard output.
#ifdef _WIN32
  const int null = _open("NUL", _O_WRONLY);
  if (null >= 0) _dup2(null, 1);
  const int pid = _getpid();
#else
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
  const int pid = getpid();
#endif

  // One set of files per process: a campaign runs several at once.
  std::error_code error;
  std::filesystem::path dir = std::filesystem::temp_directory_path(error);
  if (error) dir = ".";
  const std::string base = (dir / ("lzhdat-fuzz-" + std::to_string(pid))).string();
  g_source = base + "-source.lzh";
  g_target = base + "-target.dat";
  g_inplace = base + "-inplace.lzh";
  std::atexit([] {
    std::remove(g_source.c_str());
    std::remove(g_target.c_str());
    std::remove(g_inplace.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadHeaders(data, size);

  WriteFile(g_source, data, size);
  WriteFile(g_inplace, data, size);
  const bool copied = Completes([] { return lzhdat::ConvertToCopy(PathString(g_source), PathString(g_target)); });
  const bool converted = Completes([] { return lzhdat::ConvertInPlace(PathString(g_inplace)); });

  const Bytes source = ReadFile(g_source);
  Require(source == Bytes(data, data + size), "the source of a copy is left as it was");
  if (copied && converted) {
    const Bytes target = ReadFile(g_target);
    const Bytes inplace = ReadFile(g_inplace);
    Require(!target.empty() && target.size() <= inplace.size() &&
                std::equal(target.begin(), target.end(), inplace.begin()),
            "the copy equals the in-place result up to its end marker");

    Require(Completes([] { return lzhdat::ConvertInPlace(PathString(g_target)); }),
            "a converted archive converts again");
    Require(ReadFile(g_target) == target, "converting a converted archive changes no byte");
  }
  return 0;
}
