// Lays out archives byte by byte from their fields (level-1 members, and
// members of levels 0, 2 and 3 to convert), so that a test can make exactly
// the damage it is about and show it. The defaults give a
// well-formed member with a right header checksum. Also a console capture,
// since every pass reports on the console.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/text/string.h"
#include "unit/test_support.h"

namespace lzhdat {
namespace test {

inline Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Bytes as the text the program makes of them: one code unit per byte.
inline String U(const std::string& bytes) {
  String text;
  for (const char c : bytes) text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return text;
}

// Byte by byte: GCC 12 misreads vector::insert of small vectors as an overread.
inline void Append(Bytes& out, const Bytes& part) {
  for (const std::uint8_t byte : part) out.push_back(byte);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) Append(all, part);
  return all;
}

inline void PutLe(Bytes& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Written out bit by bit rather than by table, so that it does not share a
// mistake with the code under test.
inline std::uint16_t Crc16(const Bytes& data, std::uint16_t crc = 0) {
  for (const std::uint8_t byte : data) {
    crc = static_cast<std::uint16_t>(crc ^ byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 1u) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1);
    }
  }
  return crc;
}

// One extended header: type byte, data, 16-bit size of the next one.
inline Bytes ExtHeader(std::uint8_t type, const Bytes& data, std::uint16_t nextSize) {
  Bytes out{type};
  Append(out, data);
  PutLe(out, nextSize, 2);
  return out;
}

struct Fields {
  Bytes name;
  std::int32_t compSize = 0;
  std::string method = "-lh5-";
  std::optional<std::int32_t> origSize;  // compSize when unset
  std::uint16_t time = 0x6000;
  std::uint16_t date = 0x5A21;
  std::uint8_t attr = 0x20;
  std::uint8_t level = 1;
  std::uint16_t crc = 0;
  std::uint8_t osId = 'M';
  std::uint16_t extSize = 0;
  std::optional<int> headerSize;  // the real length when unset; stored mod 256
  std::optional<int> checksum;    // the right sum when unset
  Bytes tail;                     // bytes after iExtSize, counted in the header
};

// The base header: iHeaderSize + 2 bytes when headerSize is left unset.
inline Bytes BaseHeader(const Fields& f) {
  Bytes body = B(f.method);
  PutLe(body, static_cast<std::uint32_t>(f.compSize), 4);
  PutLe(body, static_cast<std::uint32_t>(f.origSize.value_or(f.compSize)), 4);
  PutLe(body, f.time, 2);
  PutLe(body, f.date, 2);
  body.push_back(f.attr);
  body.push_back(f.level);
  body.push_back(static_cast<std::uint8_t>(f.name.size()));
  Append(body, f.name);
  PutLe(body, f.crc, 2);
  body.push_back(f.osId);
  PutLe(body, f.extSize, 2);
  Append(body, f.tail);

  const int size = f.headerSize.value_or(static_cast<int>(body.size()));
  int sum = 0;
  for (int i = 0; i < size && i < static_cast<int>(body.size()); ++i) sum += body[static_cast<std::size_t>(i)];
  Bytes out{static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(f.checksum.value_or(sum))};
  Append(out, body);
  return out;
}

// Base header, extended headers, data; iCompSize covers the last two.
inline Bytes Member(Fields f, const Bytes& ext = {}, const Bytes& data = {}) {
  f.compSize = static_cast<std::int32_t>(ext.size() + data.size());
  return Concat({BaseHeader(f), ext, data});
}

// A member as jlha lays it out: iExtSize 5 and one type-0x00 extended header
// whose two data bytes hold the CRC-16 of the base header and that header.
inline Bytes MemberWithCrc(Fields f, const Bytes& data = {}) {
  f.extSize = 5;
  f.compSize = static_cast<std::int32_t>(5 + data.size());
  const Bytes base = BaseHeader(f);
  Bytes ext = ExtHeader(0x00, {0, 0}, 0);
  const std::uint16_t crc = Crc16(Concat({base, ext}));
  ext[1] = static_cast<std::uint8_t>(crc);
  ext[2] = static_cast<std::uint8_t>(crc >> 8);
  return Concat({base, ext, data});
}

inline Fields Named(const std::string& name) {
  Fields f;
  f.name = B(name);
  return f;
}

// An extended header by type and data; the builders below lay out the sizes.
struct Ext {
  std::uint8_t type;
  Bytes data;
};

// exts as a chain with sizeWidth-byte sizes (2, or 4 in level 3), each size
// in the header before it; *firstSize gets the first one (0: no headers).
inline Bytes Chain(const std::vector<Ext>& exts, int sizeWidth, std::uint32_t* firstSize) {
  Bytes chain;
  *firstSize = 0;
  for (std::size_t i = 0; i < exts.size(); ++i) {
    if (i == 0) *firstSize = static_cast<std::uint32_t>(exts[0].data.size() + 1 + sizeWidth);
    chain.push_back(exts[i].type);
    Append(chain, exts[i].data);
    const std::size_t next = i + 1 < exts.size() ? exts[i + 1].data.size() + 1 + sizeWidth : 0;
    PutLe(chain, static_cast<std::uint32_t>(next), sizeWidth);
  }
  return chain;
}

// The CRC-16 of header written into the two bytes after the type of every
// type-0x00 extended header with room for them; chainAt is where the chain
// starts in header.
inline void SealCrc(Bytes& header, std::size_t chainAt, int sizeWidth) {
  std::vector<std::size_t> fields;
  std::size_t at = chainAt;
  while (at < header.size()) {
    std::uint32_t size = 0;
    for (int i = 0; i < sizeWidth; ++i) size |= static_cast<std::uint32_t>(header[at - sizeWidth + i]) << (8 * i);
    if (size == 0) break;
    if (header[at] == 0x00 && size >= static_cast<std::uint32_t>(3 + sizeWidth)) fields.push_back(at + 1);
    at += size;
  }
  for (const std::size_t f : fields) header[f] = header[f + 1] = 0;
  const std::uint16_t crc = Crc16(header);
  for (const std::size_t f : fields) {
    header[f] = static_cast<std::uint8_t>(crc);
    header[f + 1] = static_cast<std::uint8_t>(crc >> 8);
  }
}

// A level-1 member with the chain exts, iExtSize and iCompSize worked out and
// its type-0x00 headers sealed: what a conversion must write.
inline Bytes Level1Member(Fields f, const std::vector<Ext>& exts, const Bytes& data) {
  std::uint32_t first = 0;
  const Bytes chain = Chain(exts, 2, &first);
  f.extSize = static_cast<std::uint16_t>(first);
  f.compSize = static_cast<std::int32_t>(chain.size() + data.size());
  Bytes header = Concat({BaseHeader(f), chain});
  if (first != 0) SealCrc(header, BaseHeader(f).size(), 2);
  return Concat({header, data});
}

// A level-0 member: after the data CRC an area that the header size counts
// (a Unix extension, an OS-9 area, a comment).
struct Level0Fields {
  Bytes name;
  std::string method = "-lh5-";
  std::optional<std::uint32_t> origSize;  // the data's size when unset
  std::optional<std::uint32_t> dataSize;  // the data's size when unset
  std::uint16_t time = 0x6000;
  std::uint16_t date = 0x5A21;
  std::uint8_t attr = 0x20;
  std::uint16_t crc = 0;
  Bytes area;
  std::optional<int> headerSize;  // the real one when unset
};

inline Bytes Level0Member(const Level0Fields& f, const Bytes& data) {
  const auto size = static_cast<std::uint32_t>(data.size());
  Bytes body = B(f.method);
  PutLe(body, f.dataSize.value_or(size), 4);
  PutLe(body, f.origSize.value_or(size), 4);
  PutLe(body, f.time, 2);
  PutLe(body, f.date, 2);
  body.push_back(f.attr);
  body.push_back(0);
  body.push_back(static_cast<std::uint8_t>(f.name.size()));
  Append(body, f.name);
  PutLe(body, f.crc, 2);
  Append(body, f.area);
  int sum = 0;
  for (const std::uint8_t byte : body) sum += byte;
  Bytes out{static_cast<std::uint8_t>(f.headerSize.value_or(static_cast<int>(body.size()))),
            static_cast<std::uint8_t>(sum)};
  return Concat({out, body, data});
}

// A Unix extension of a level-0 header as LHA on Unix writes it.
inline Bytes UnixArea(std::uint32_t time, std::uint16_t mode, std::uint16_t uid, std::uint16_t gid) {
  Bytes area{'U', 0};
  PutLe(area, time, 4);
  PutLe(area, mode, 2);
  PutLe(area, uid, 2);
  PutLe(area, gid, 2);
  return area;
}

// A member of level 2 or 3: the name and everything else in extended headers.
struct UnixFields {
  std::string method = "-lh5-";
  std::optional<std::uint32_t> origSize;  // the data's size when unset
  std::optional<std::uint32_t> dataSize;  // the data's size when unset
  std::uint32_t time = 1262304000;        // 2010-01-01 00:00:00 UTC
  std::uint8_t reserved = 0x20;
  std::uint16_t crc = 0;
  std::uint8_t osId = 'U';
  std::vector<Ext> exts;
  bool seal = true;                       // the header CRC in its 0x00 headers
  Bytes padding;                          // inside the total size, after the chain
  std::optional<std::uint32_t> totalSize;  // the real one when unset
  std::optional<std::uint32_t> firstSize;  // the chain's when unset
};

inline Bytes OtherLevelMember(const UnixFields& f, int level, const Bytes& data) {
  const int width = level == 2 ? 2 : 4;
  std::uint32_t first = 0;
  const Bytes chain = Chain(f.exts, width, &first);
  const auto size = static_cast<std::uint32_t>(data.size());
  const std::size_t base = level == 2 ? 26 : 32;
  const auto total = static_cast<std::uint32_t>(base + chain.size() + f.padding.size());
  Bytes header;
  if (level == 2) {
    PutLe(header, f.totalSize.value_or(total), 2);
  } else {
    PutLe(header, 4, 2);
  }
  Append(header, B(f.method));
  PutLe(header, f.dataSize.value_or(size), 4);
  PutLe(header, f.origSize.value_or(size), 4);
  PutLe(header, f.time, 4);
  header.push_back(f.reserved);
  header.push_back(static_cast<std::uint8_t>(level));
  PutLe(header, f.crc, 2);
  header.push_back(f.osId);
  if (level == 3) PutLe(header, f.totalSize.value_or(total), 4);
  PutLe(header, f.firstSize.value_or(first), width);
  Append(header, chain);
  Append(header, f.padding);
  if (f.seal && first != 0) SealCrc(header, base, width);
  return Concat({header, data});
}

inline Bytes Level2Member(const UnixFields& f, const Bytes& data) { return OtherLevelMember(f, 2, data); }
inline Bytes Level3Member(const UnixFields& f, const Bytes& data) { return OtherLevelMember(f, 3, data); }

// The C library's local time zone set to zone (as TZ gives it, "UTC0",
// "EST5") while the object lives, so that DOS times made from Unix times do
// not depend on the machine.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    Set(zone);
  }
  ~ScopedTimeZone() { Set(had_ ? old_.c_str() : nullptr); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  static void Set(const char* zone) {
#ifdef _WIN32
    _putenv_s("TZ", zone != nullptr ? zone : "");
    _tzset();
#else
    if (zone != nullptr) {
      setenv("TZ", zone, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
#endif
  }

  bool had_ = false;
  std::string old_;
};

// Standard output and standard error redirected, at the descriptor level, into
// files of a scratch folder of its own while the object lives, so that output
// is compared byte for byte with what a user would see. A file that cannot be
// made or a stream that cannot be redirected throws, which fails the test with
// the reason; the streams are given back first.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
      const std::string path = scratch_.File(kNames[i]);
      files_[i] = std::fopen(path.c_str(), "w+b");
      if (files_[i] == nullptr) {
        const int error = errno;
        Abandon("cannot make " + path, error);
      }
    }
    for (int i = 0; i < 2; ++i) {
      saved_[i] = ::dup(i + 1);
      if (saved_[i] < 0) {
        const int error = errno;
        Abandon(std::string("cannot keep ") + kStreams[i], error);
      }
      if (::dup2(::fileno(files_[i]), i + 1) < 0) {
        const int error = errno;
        Abandon(std::string("cannot redirect ") + kStreams[i], error);
      }
    }
  }
  ~ConsoleCapture() { Stop(); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  const std::string& Stdout() { Stop(); return text_[0]; }
  const std::string& Stderr() { Stop(); return text_[1]; }

 private:
  static constexpr const char* kNames[2] = {"stdout.txt", "stderr.txt"};
  static constexpr const char* kStreams[2] = {"standard output", "standard error"};

  // Puts back the streams that have been redirected.
  void Restore() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
      if (saved_[i] >= 0) {
        if (::dup2(saved_[i], i + 1) < 0) ADD_FAILURE() << "cannot give back " << kStreams[i];
        ::close(saved_[i]);
        saved_[i] = -1;
      }
    }
  }

  [[noreturn]] void Abandon(const std::string& what, int error) {
    const std::string reason = what + ": " + std::strerror(error);
    Restore();
    for (std::FILE*& file : files_) {
      if (file != nullptr) std::fclose(file);
      file = nullptr;
    }
    throw std::runtime_error("console capture: " + reason);
  }

  void Stop() {
    if (files_[0] == nullptr) return;
    Restore();
    for (int i = 0; i < 2; ++i) {
      std::rewind(files_[i]);
      char chunk[4096];
      for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, files_[i])) > 0;) text_[i].append(chunk, n);
      if (std::ferror(files_[i]) != 0) ADD_FAILURE() << "console capture: cannot read back " << kStreams[i];
      std::fclose(files_[i]);
      files_[i] = nullptr;
    }
  }

  TempDir scratch_;
  std::FILE* files_[2] = {nullptr, nullptr};
  int saved_[2] = {-1, -1};
  std::string text_[2];
};

}  // namespace test
}  // namespace lzhdat
