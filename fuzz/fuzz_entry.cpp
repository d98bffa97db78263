// One fuzz input: the bytes of an archive. The header reader runs over a
// memory copy, then both passes run on temporary files, and the rules that
// hold between their results are checked; a broken rule aborts like a crash.
// The first rule: an in-place run changes no byte outside the headers that a
// walk worked out here, from the bytes alone, reaches.
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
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

std::int64_t Le(const Bytes& data, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | data[at + static_cast<std::size_t>(i)];
  return width == 4 ? static_cast<std::int32_t>(value) : static_cast<std::int64_t>(value);
}

// One flag per byte: may a conversion change it? The base headers along the
// walk, and in a level-1 member the CRC field of each type-0x00 extended
// header, up to the first header that is no convertible level-0 or level-1
// header.
std::vector<bool> Writable(const Bytes& data) {
  std::vector<bool> writable(data.size(), false);
  std::int64_t offset = 0;
  const auto size = static_cast<std::int64_t>(data.size());
  while (offset + 22 <= size) {
    const auto at = static_cast<std::size_t>(offset);
    const std::int64_t header = data[at];
    const std::int64_t level = data[at + 20];
    if (header == 0 || data[at + 2] != '-' || data[at + 6] != '-' || level > 1) break;
    const std::int64_t end = offset + header + 2;
    const std::int64_t comp = Le(data, at + 7, 4);
    if (header + 2 < 27 + data[at + 21] || end > size || comp < 0 || end + comp > INT32_MAX) break;
    std::fill(writable.begin() + offset, writable.begin() + end, true);
    if (level == 1) {
      std::int64_t link = Le(data, static_cast<std::size_t>(end - 2), 2);
      for (std::int64_t ext = end; link >= 3 && ext + link <= std::min(end + comp, size);) {
        if (data[static_cast<std::size_t>(ext)] == 0x00 && link >= 5) {
          writable[static_cast<std::size_t>(ext + 1)] = writable[static_cast<std::size_t>(ext + 2)] = true;
        }
        ext += link;
        link = Le(data, static_cast<std::size_t>(ext - 2), 2);
      }
    }
    offset = end + comp;
  }
  return writable;
}

bool OnlyWritableBytesDiffer(const Bytes& before, const Bytes& after) {
  if (before.size() != after.size()) return false;
  const std::vector<bool> writable = Writable(before);
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i] && !writable[i]) return false;
  }
  return true;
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

// A folder of this process's own, made where there was none, so that runs at
// once (a campaign's jobs, parallel tests) never share a file.
std::filesystem::path MakeScratchFolder() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = ".";
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("lzhdat-fuzz-" + std::to_string(seed()));
    if (std::filesystem::create_directory(candidate, error)) return candidate;
    if (error) break;
  }
  std::fprintf(stderr, "fuzz: cannot make a scratch folder in %s: %s\n", base.string().c_str(),
               error ? error.message().c_str() : "every name tried is taken");
  std::exit(2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Both passes report every member on standard output.
#ifdef _WIN32
  const int null = _open("NUL", _O_WRONLY);
  if (null >= 0) _dup2(null, 1);
#else
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
#endif

  static const std::filesystem::path folder = MakeScratchFolder();
  g_source = (folder / "source.lzh").string();
  g_target = (folder / "target.dat").string();
  g_inplace = (folder / "inplace.lzh").string();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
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
  Require(OnlyWritableBytesDiffer(source, ReadFile(g_inplace)),
          "an in-place run changes nothing but the headers it reaches");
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
