// One fuzz input: the bytes of an archive. The header reader runs over a
// memory copy, then both passes run on temporary files, and the rules that
// hold between their results are checked; a broken rule aborts like a crash.
// The first rule: an in-place run changes no byte outside the level-1 headers
// that a walk worked out here, from the bytes alone, reaches. Where that walk
// stops at a header of level 0, 2 or 3, a run that succeeds has rewritten the
// rest: it walks as a level-1 archive, holding the data bytes of the source's
// members from there on, unchanged and in order, and the copy is the same bytes.
// The test harnesses hold these rules in Python, in tests/support/rules.py:
// a change to one belongs in the other too. Last, a copy with --lh5 holds the
// same members as the plain copy, each recompressed one decoding to the data
// the plain copy's member decodes to, every other one the same bytes.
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

#include "codec/codec.h"
#include "convert/convert.h"
#include "convert/level1_header.h"
#include "convert/level1_member.h"
#include "convert/member_reader.h"
#include "support/stream/stream.h"
#include "support/text/exception.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string g_source;
std::string g_target;
std::string g_inplace;
std::string g_lh5;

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
// walk, and the CRC field of each type-0x00 extended header, up to the first
// header that is no convertible level-1 header; stop is where the walk ends.
std::vector<bool> Writable(const Bytes& data, std::int64_t* stop = nullptr) {
  std::vector<bool> writable(data.size(), false);
  std::int64_t offset = 0;
  const auto size = static_cast<std::int64_t>(data.size());
  while (offset + 22 <= size) {
    const auto at = static_cast<std::size_t>(offset);
    const std::int64_t header = data[at];
    const std::int64_t level = data[at + 20];
    if (header == 0 || data[at + 2] != '-' || data[at + 6] != '-' || level != 1) break;
    const std::int64_t end = offset + header + 2;
    const std::int64_t comp = Le(data, at + 7, 4);
    if (header + 2 < 27 + data[at + 21] || end > size || comp < 0 || end + comp > INT32_MAX) break;
    std::fill(writable.begin() + offset, writable.begin() + end, true);
    std::int64_t link = Le(data, static_cast<std::size_t>(end - 2), 2);
    for (std::int64_t ext = end; link >= 3 && ext + link <= std::min(end + comp, size);) {
      if (data[static_cast<std::size_t>(ext)] == 0x00 && link >= 5) {
        writable[static_cast<std::size_t>(ext + 1)] = writable[static_cast<std::size_t>(ext + 2)] = true;
      }
      ext += link;
      link = Le(data, static_cast<std::size_t>(ext - 2), 2);
    }
    offset = end + comp;
  }
  if (stop != nullptr) *stop = offset;
  return writable;
}

std::int64_t Le32u(const Bytes& data, std::size_t at) { return Le(data, at, 4) & 0xFFFFFFFF; }

bool IsMethodId(const Bytes& data, std::size_t at) { return data[at + 2] == '-' && data[at + 6] == '-'; }

// Where the walk of Writable stops at a header of level 0, 2 or 3 (a level-2
// one of 256 or 512 bytes starts with a 0), or -1.
std::int64_t RewritePoint(const Bytes& data) {
  std::int64_t stop = 0;
  Writable(data, &stop);
  if (stop + 21 > static_cast<std::int64_t>(data.size())) return -1;
  const auto at = static_cast<std::size_t>(stop);
  const int level = data[at + 20];
  if (!IsMethodId(data, at) || (level != 0 && level != 2 && level != 3)) return -1;
  return data[at] != 0 || level == 2 ? stop : -1;
}

// Bytes of a well-formed level-1 chain starting at start within comp, or -1.
std::int64_t Level1ChainLength(const Bytes& data, std::int64_t start, std::int64_t first, std::int64_t comp) {
  const std::int64_t limit = std::min(comp, static_cast<std::int64_t>(data.size()) - start);
  std::int64_t length = 0;
  for (std::int64_t link = first; link != 0; link = Le(data, static_cast<std::size_t>(start + length - 2), 2)) {
    if (link < 3 || length + link > limit) return -1;
    length += link;
  }
  return length;
}

// The data of each member from offset on, each level read with its own
// layout (a level-1 member's data follows a well-formed chain), up to the
// end marker or the end of the bytes after a member. False where the walk
// meets anything else; with level1Only, also at a header of another level
// or with a wrong checksum or a name not lower-cased.
bool MemberData(const Bytes& data, std::int64_t offset, bool level1Only, std::vector<Bytes>& members) {
  const auto size = static_cast<std::int64_t>(data.size());
  while (true) {
    if (offset == size) return !members.empty() && !level1Only;
    const auto at = static_cast<std::size_t>(offset);
    const bool room = offset + 21 <= size;
    if (data[at] == 0 && !(room && !level1Only && IsMethodId(data, at) && data[at + 20] == 2)) return true;
    if (!room) return false;
    const int level = data[at + 20];
    if (!IsMethodId(data, at) || level > 3 || (level1Only && level != 1)) return false;
    std::int64_t start = 0;
    std::int64_t comp = 0;
    std::int64_t skip = 0;  // a level-1 chain before the data
    if (level <= 1) {
      if (offset + 22 > size || data[at] + 2 < (level == 0 ? 24 : 27) + data[at + 21]) return false;
      start = offset + data[at] + 2;
      if (start > size) return false;
      comp = level == 0 ? Le32u(data, at + 7) : Le(data, at + 7, 4);
      if (comp < 0) return false;
      if (level == 1) {
        skip = std::max<std::int64_t>(0, Level1ChainLength(data, start, Le(data, static_cast<std::size_t>(start - 2), 2), comp));
      }
      if (level1Only) {
        int sum = 0;
        for (std::int64_t i = offset + 2; i < start; ++i) sum += data[static_cast<std::size_t>(i)];
        if ((sum & 0xFF) != data[at + 1]) return false;
        for (std::size_t i = at + 22; i < at + 22 + data[at + 21]; ++i) {
          const std::uint8_t c = data[i];
          if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return false;
        }
      }
    } else {
      std::int64_t length = 0;
      if (level == 2) {
        length = Le(data, at, 2) + (data[at + 23] == 'K' ? 2 : 0);
        if (length < 26) return false;
      } else {
        if (offset + 32 > size) return false;
        length = Le32u(data, at + 24);
        if (length < 32) return false;
      }
      start = offset + length;
      comp = Le32u(data, at + 7);
    }
    if (start + comp > size) return false;
    members.emplace_back(data.begin() + start + skip, data.begin() + start + comp);
    offset = start + comp;
  }
}

// The rule of a rewrite from point on (see the top of this file).
bool RewroteAsLevel1(const Bytes& source, const Bytes& result, std::int64_t point) {
  if (static_cast<std::int64_t>(result.size()) < point) return false;
  std::vector<Bytes> before;
  std::vector<Bytes> after;
  return MemberData(source, point, false, before) && MemberData(result, point, true, after) && before == after;
}

// Compares before with as many first bytes of after.
bool OnlyWritableBytesDiffer(const Bytes& before, const Bytes& after) {
  if (before.size() > after.size()) return false;
  const std::vector<bool> writable = Writable(before);
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i] && !writable[i]) return false;
  }
  return true;
}

// The readers of every level and the writer over memory streams, a kind the
// passes never give them.
void ReadHeaders(const std::uint8_t* data, std::size_t size) {
  lzhdat::TBankStream stream(Bytes(data, data + size));
  lzhdat::TBankStream target({});
  lzhdat::TMemberReader reader;
  lzhdat::TMemberWriter writer;
  lzhdat::TMember member;
  try {
    // Every member read moves forward by at least one byte, so this ends.
    lzhdat::THeaderStart start;
    for (bool more = lzhdat::ReadHeaderStart(stream, false, start); more;
         more = lzhdat::ReadHeaderStart(stream, true, start)) {
      reader.Read(stream, start, member);
      member.header.UpdateChecksum();
      writer.Write(stream, target, member);
    }
  } catch (const lzhdat::TException&) {
  }
}

// A member of a level-1 archive as the walk of MemberData finds it.
struct Level1Member {
  Bytes head;  // the base header
  Bytes data;  // after a well-formed chain
};

// The members of a converted archive: every header level 1, up to the end marker.
std::vector<Level1Member> Level1Members(const Bytes& archive) {
  std::vector<Level1Member> members;
  for (std::size_t at = 0; at + 27 <= archive.size() && archive[at] != 0;) {
    const std::size_t start = at + archive[at] + 2u;
    const std::int64_t comp = Le(archive, at + 7, 4);
    if (start > archive.size() || comp < 0 || start + static_cast<std::size_t>(comp) > archive.size()) break;
    const std::int64_t chain = std::max<std::int64_t>(
        0, Level1ChainLength(archive, static_cast<std::int64_t>(start), Le(archive, start - 2, 2), comp));
    members.push_back({Bytes(archive.begin() + static_cast<std::ptrdiff_t>(at), archive.begin() + static_cast<std::ptrdiff_t>(start)),
                       Bytes(archive.begin() + static_cast<std::ptrdiff_t>(start + static_cast<std::size_t>(chain)),
                             archive.begin() + static_cast<std::ptrdiff_t>(start + static_cast<std::size_t>(comp)))});
    at = start + static_cast<std::size_t>(comp);
  }
  return members;
}

class BytesSource final : public lzhdat::codec::TByteSource {
 public:
  explicit BytesSource(const Bytes& bytes) : bytes_(bytes) {}
  std::size_t Read(std::uint8_t* buf, std::size_t count) override {
    const std::size_t n = std::min(count, bytes_.size() - at_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, buf);
    at_ += n;
    return n;
  }

 private:
  const Bytes& bytes_;
  std::size_t at_ = 0;
};

class BytesSink final : public lzhdat::codec::TByteSink {
 public:
  void Write(const std::uint8_t* data, std::size_t count) override { bytes.insert(bytes.end(), data, data + count); }
  Bytes bytes;
};

// The data of a member decoded by its method; false where it does not decode.
bool DecodeMember(const Level1Member& m, Bytes& out) {
  BytesSource source(m.data);
  BytesSink sink;
  const auto original = static_cast<std::uint32_t>(Le(m.head, 11, 4));
  const lzhdat::codec::TDecodeResult r =
      lzhdat::codec::Decode(lzhdat::codec::MethodFromId(m.head.data() + 2), source, m.data.size(), original, sink);
  out = std::move(sink.bytes);
  return r.ok && r.crc == static_cast<std::uint16_t>(Le(m.head, 22 + m.head[21], 2));
}

// The --lh5 copy against the plain one (see the top of this file).
void CheckRecompressed(const Bytes& plain, const Bytes& recompressed) {
  const std::vector<Level1Member> before = Level1Members(plain);
  const std::vector<Level1Member> after = Level1Members(recompressed);
  Require(before.size() == after.size(), "a copy with --lh5 holds as many members as the plain copy");
  for (std::size_t i = 0; i < before.size(); ++i) {
    const Level1Member& b = before[i];
    const Level1Member& a = after[i];
    const bool same = std::equal(b.head.begin() + 2, b.head.begin() + 7, a.head.begin() + 2);
    if (same) {
      Require(a.data == b.data, "a member that keeps its method keeps its bytes");
      continue;
    }
    Require(std::equal(a.head.begin() + 2, a.head.begin() + 7, "-lh5-"), "a member changes its method only to -lh5-");
    // Name, time, attributes, original size and CRC are the plain copy's.
    Require(a.head.size() == b.head.size() && std::equal(b.head.begin() + 11, b.head.end() - 3, a.head.begin() + 11),
            "a recompressed member keeps every field but the method and the sizes");
    Bytes original;
    Bytes decoded;
    Require(DecodeMember(b, original), "a member is recompressed only where its data decodes to its CRC");
    Require(DecodeMember(a, decoded) && decoded == original, "a recompressed member decodes to the source's data");
  }
}

// The --lh5 pass costs time by the size the members decode to, which a few
// bytes can make gigabytes (a one-symbol table takes no bits per symbol):
// a legal stream, and no finding, so such inputs skip that pass.
bool SmallEnoughToRecompress(const Bytes& plain) {
  constexpr std::int64_t kLimit = std::int64_t{4} << 20;
  std::int64_t total = 0;
  for (const Level1Member& member : Level1Members(plain)) {
    total += static_cast<std::uint32_t>(Le(member.head, 11, 4));
    if (total > kLimit) return false;
  }
  return true;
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
  g_lh5 = (folder / "lh5.dat").string();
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
  const Bytes inplace = ReadFile(g_inplace);
  const std::int64_t point = RewritePoint(source);
  if (point >= 0 && converted) {
    const Bytes head(source.begin(), source.begin() + point);
    Require(OnlyWritableBytesDiffer(head, inplace), "before a rewrite only the headers the walk reaches change");
    Require(RewroteAsLevel1(source, inplace, point),
            "a rewrite walks as a level-1 archive holding the source's member data in order");
  } else {
    Require(source.size() == inplace.size() && OnlyWritableBytesDiffer(source, inplace),
            "an in-place run changes nothing but the headers it reaches");
  }
  if (copied && converted) {
    const Bytes target = ReadFile(g_target);
    if (point >= 0) {
      Require(target == inplace, "the copy equals the rewritten archive");
    } else {
      // An archive without an end marker: the copy's is its one extra byte.
      Bytes marked = inplace;
      marked.push_back(0);
      Require(!target.empty() && (target == marked || (target.size() <= inplace.size() &&
                                                      std::equal(target.begin(), target.end(), inplace.begin()))),
              "the copy equals the in-place result up to its end marker");
    }

    Require(Completes([] { return lzhdat::ConvertInPlace(PathString(g_target)); }),
            "a converted archive converts again");
    Require(ReadFile(g_target) == target, "converting a converted archive changes no byte");

    lzhdat::TConvertRun run;
    run.recompress = true;
    if (SmallEnoughToRecompress(target) && Completes([&run] { return lzhdat::ConvertToCopy(PathString(g_source), PathString(g_lh5), &run); })) {
      CheckRecompressed(target, ReadFile(g_lh5));
    }
  }
  return 0;
}
