#include "convert/member_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "convert/extended_header.h"

namespace lzhdat {
namespace {

// A level-1 base header holds a name of at most 255 - 25 bytes.
constexpr std::int32_t kLongestName = 230;
// The largest extended header a 16-bit size can announce.
constexpr std::int64_t kLargestExtendedHeader = 65535;

std::uint32_t Le16(const std::uint8_t* p) { return p[0] | (p[1] << 8u); }

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32); }

String Number(std::int64_t value) { return StringFromCString(std::to_string(value).c_str()); }

[[noreturn]] void Refuse(const String& text) { throw TRefusedMemberException(text); }

[[noreturn]] void HeaderTooShort() { Refuse(u"Damaged archive: a header is too short for its own fields"); }

[[noreturn]] void BadExtendedHeader() {
  Refuse(u"Damaged archive: an extended header runs past the end of its header");
}

// Bytes read, up to count: fewer only where the stream ends.
std::int32_t ReadUpTo(TStream& stream, std::uint8_t* buf, std::int32_t count) {
  std::int32_t done = 0;
  while (done < count) {
    const std::int32_t n = stream.Read(buf + done, count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

bool IsMethodId(const std::uint8_t* id) { return id[0] == '-' && id[4] == '-'; }

// Refuses count bytes that would run past the end of the stream, before any
// of them is read (a size from the file may be anything up to 4 GiB).
void RequireInside(TStream& stream, std::int64_t count, const char16_t* what) {
  const std::int32_t pos = stream.Pos();
  const std::int32_t size = stream.Size();
  if (pos >= 0 && size >= 0 && pos + count > size) {
    Refuse(String(u"Damaged archive: ") + what + u" runs past the end of the archive");
  }
}

// Lays out level-1 extended headers one after the other, each announcing its
// size in the one before it (the first in the base header's iExtSize).
class TChainBuilder {
 public:
  explicit TChainBuilder(TMember& member) : member_(member) {
    member_.chain.clear();
    member_.crcFields.clear();
  }

  void Add(std::uint8_t type, const std::uint8_t* data, std::size_t count) {
    const std::int32_t size = static_cast<std::int32_t>(count) + 3;
    std::vector<std::uint8_t>& chain = member_.chain;
    if (!started_) {
      firstSize_ = size;
      started_ = true;
    } else {
      chain[lastSizeAt_] = static_cast<std::uint8_t>(size);
      chain[lastSizeAt_ + 1] = static_cast<std::uint8_t>(size >> 8);
    }
    if (type == 0x00 && size >= kCrcHeaderMinimum) member_.crcFields.push_back(static_cast<std::int32_t>(chain.size()) + 1);
    chain.push_back(type);
    chain.insert(chain.end(), data, data + count);
    lastSizeAt_ = chain.size();
    chain.push_back(0);
    chain.push_back(0);
  }

  std::int32_t FirstSize() const { return firstSize_; }

  // As for a level-1 member, a chain with more CRC fields than that keeps
  // the values it has.
  void Finish() {
    if (member_.crcFields.size() > kMostCrcFields) member_.crcFields.clear();
  }

 private:
  TMember& member_;
  bool started_ = false;
  std::size_t lastSizeAt_ = 0;  // where the last one's next size stands
  std::int32_t firstSize_ = 0;
};

// The base header every converted member gets; iCompSize is set by Finish.
void StartHeader(TMember& member, const std::uint8_t* start, const std::uint8_t* name, std::int32_t nameLength,
                 std::int32_t crc16, std::int32_t osId) {
  if (nameLength > kLongestName) {
    Refuse(u"Cannot convert: a member name of " + Number(nameLength) +
           u" bytes is too long for a level-1 header (at most 230)");
  }
  TLevel1Header& h = member.header;
  h.iHeaderSize = 25 + nameLength;
  h.iHeaderChecksum = 0;
  h.cCompression = StringFromBytes(start + 2, 5);
  h.iCompSize = 0;
  h.iOrigSize = static_cast<std::int32_t>(Le32(start + 11));
  h.iModTime = 0;
  h.iModDate = 0;
  // Readers of level-1 headers accept no other value here (bsdtar).
  h.bAttributes = 0x20;
  h.bHeaderLevel = 1;
  h.iLen = nameLength;
  h.cFileName = StringFromBytes(name, nameLength);
  h.iCRC16 = crc16;
  h.bOSID = osId;
  h.iExtSize = 0;
  h.tailBytes.clear();
}

// The member's data follows the header in the stream: dataSize bytes of it.
void FinishMember(TStream& stream, TMember& member, const TChainBuilder& chain, std::uint32_t dataSize) {
  RequireInside(stream, dataSize, u"a member's data");
  const std::int64_t compSize = std::int64_t{dataSize} + static_cast<std::int64_t>(member.chain.size());
  if (compSize > std::numeric_limits<std::int32_t>::max()) {
    Refuse(u"Cannot convert: a member with its extended headers would pass 2 GiB, the most a level-1 header can hold");
  }
  member.header.iExtSize = chain.FirstSize();
  member.header.iCompSize = static_cast<std::int32_t>(compSize);
  member.dataSize = static_cast<std::int32_t>(dataSize);
  member.prefix.clear();
  member.chainInSource = false;
}

// ---- Level 1 ----
// Carried as it stands, the chain held in memory for the one write.
void ReadLevel1(TStream& stream, const THeaderStart& start, TMember& member) {
  member.header = ReadLevel1Header(stream, start);
  // A negative size would send the in-place walk backwards, over headers it
  // has already rewritten; the archive is damaged.
  if (member.header.iCompSize < 0) throw TStreamReadException();
  member.chain.clear();
  member.crcFields.clear();
  member.chainInSource = !HoldHeaderChain(stream, member.header, member.prefix, member.crcFields);
  if (member.chainInSource) {
    member.prefix.clear();
    member.dataSize = member.header.iCompSize;
    return;
  }
  // A chain with a header CRC goes with the header; any other is copied as a
  // part of the data, as the member's bytes stand.
  if (!member.crcFields.empty()) member.chain.swap(member.prefix);
  member.dataSize = member.header.iCompSize - static_cast<std::int32_t>(member.chain.size() + member.prefix.size());
}

// ---- Level 0 ----
//   offset  size  field
//   0       1     header size S: the bytes after the first two
//   1       1     checksum
//   2       5     method id
//   7       4     data size
//   11      4     original size
//   15      4     DOS time and date
//   19      1     MS-DOS attribute
//   20      1     level, 0
//   21      1     name length n
//   22      n     name
//   22+n    2     CRC-16 of the data
//   24+n    k     area, to S + 2: Unix-like ('U' or 'K', 0, Unix time, ...,
//                 mode, user id, group id), OS-9 ('9' ...), a PMarc comment
void ReadLevel0(TStream& stream, const THeaderStart& start, TMember& member) {
  if (start.count < 22) throw TStreamReadException();
  const std::uint8_t* b = start.bytes;
  const std::int32_t nameLength = b[21];
  const std::int32_t length = b[0] + 2;
  if (length < 24 + nameLength) HeaderTooShort();
  RequireInside(stream, length - 22, u"a header");
  std::uint8_t block[257];
  std::memcpy(block, b, 22);
  stream.ReadBytes(block + 22, length - 22);

  const std::uint8_t* area = block + 24 + nameLength;
  const std::int32_t areaLength = length - 24 - nameLength;
  const bool pmarc = b[2] == '-' && b[3] == 'p' && b[4] == 'm';
  const bool unixLike = !pmarc && areaLength >= 12 && (area[0] == 'U' || area[0] == 'K') && area[1] == 0;
  std::int32_t osId = 0;
  if (unixLike) {
    osId = area[0];
  } else if (!pmarc && areaLength > 0 && area[0] == '9') {
    osId = '9';
  }
  StartHeader(member, b, block + 22, nameLength, static_cast<std::int32_t>(Le16(block + 22 + nameLength)), osId);
  member.header.iModTime = static_cast<std::int32_t>(Le16(b + 15));
  member.header.iModDate = static_cast<std::int32_t>(Le16(b + 17));

  TChainBuilder chain(member);
  if (b[19] != 0x20) {
    const std::uint8_t attribute[2] = {b[19], 0};
    chain.Add(0x40, attribute, 2);
  }
  if (unixLike) {
    // The last six bytes are the same for Unix and OS-9/68K, which writes
    // the time twice.
    const std::uint8_t* ids = area + areaLength - 6;
    const std::uint8_t groupThenUser[4] = {ids[4], ids[5], ids[2], ids[3]};
    chain.Add(0x50, ids, 2);
    chain.Add(0x51, groupThenUser, 4);
    chain.Add(0x54, area + 2, 4);
  }
  chain.Finish();
  FinishMember(stream, member, chain, Le32(b + 7));
}

// ---- Levels 2 and 3 ----
//   offset  size  field
//   0       2     level 2: total header size T (OS-9/68K: T + 2)
//                 level 3: 4, the size of the size fields
//   2       5     method id
//   7       4     data size
//   11      4     original size
//   15      4     Unix time
//   19      1     reserved
//   20      1     level, 2 or 3
//   21      2     CRC-16 of the data
//   23      1     OS id
//   24      2     level 2: size of the first extended header; the chain
//                 follows at 26, inside T, padding after it
//   24      4     level 3: total header size T
//   28      4     level 3: size of the first extended header; the chain
//                 follows at 32
// An extended header is [type][data][size of the next], its size counting
// all of it: 2-byte sizes in level 2, 4-byte ones in level 3.
void ConvertChain(TStream& stream, const std::uint8_t* block, std::int64_t length, std::int64_t at, std::int64_t next,
                  std::int32_t sizeWidth, TMember& member) {
  const std::uint8_t* b = block;
  const std::uint32_t dataSize = Le32(b + 7);
  const std::uint32_t origSize = Le32(b + 11);
  const std::uint8_t* name = nullptr;
  std::int32_t nameLength = 0;
  bool hasTime = false;

  TChainBuilder chain(member);
  while (next != 0) {
    if (next < 1 + sizeWidth || at + next > length) BadExtendedHeader();
    if (next > kLargestExtendedHeader) {
      Refuse(u"Cannot convert: an extended header of " + Number(next) +
             u" bytes is too long for a level-1 header (at most 65535)");
    }
    const std::uint8_t* ext = block + at;
    const std::uint8_t type = ext[0];
    const std::uint8_t* data = ext + 1;
    const auto count = static_cast<std::size_t>(next - 1 - sizeWidth);
    if (type == 0x01) {
      // The name lives here; of several, the last names the member.
      name = data;
      nameLength = static_cast<std::int32_t>(count);
    } else if (type == 0x42 && count == 16 && Le64(data) == dataSize && Le64(data + 8) == origSize) {
      // 64-bit sizes that repeat the 32-bit ones add nothing, and level-1
      // readers disagree on what such a header's compressed size counts.
    } else {
      if (type == 0x54) hasTime = true;
      chain.Add(type, data, count);
    }
    at += next;
    const std::uint8_t* size = block + at - sizeWidth;
    next = sizeWidth == 2 ? Le16(size) : Le32(size);
  }
  if (!hasTime) chain.Add(0x54, b + 15, 4);
  chain.Finish();

  static const std::uint8_t kNoName[1] = {0};
  StartHeader(member, b, name != nullptr ? name : kNoName, nameLength, static_cast<std::int32_t>(Le16(b + 21)), b[23]);
  member.clock.Convert(Le32(b + 15), member.header.iModTime, member.header.iModDate);
  FinishMember(stream, member, chain, dataSize);
}

void ReadLevel2(TStream& stream, const THeaderStart& start, std::vector<std::uint8_t>& block, TMember& member) {
  const std::int32_t total = static_cast<std::int32_t>(Le16(start.bytes));
  if (total < 26) HeaderTooShort();
  RequireInside(stream, total - start.count, u"a header");
  block.resize(static_cast<std::size_t>(total) + 2);
  std::memcpy(block.data(), start.bytes, static_cast<std::size_t>(start.count));
  stream.ReadBytes(block.data() + start.count, total - start.count);
  std::int32_t length = total;
  if (block[23] == 'K') {
    // OS-9/68K counts the bytes after the size field: two short.
    RequireInside(stream, 2, u"a header");
    stream.ReadBytes(block.data() + total, 2);
    length += 2;
  }
  ConvertChain(stream, block.data(), length, 26, Le16(block.data() + 24), 2, member);
}

void ReadLevel3(TStream& stream, const THeaderStart& start, std::vector<std::uint8_t>& block, TMember& member) {
  std::uint8_t fixed[32];
  std::memcpy(fixed, start.bytes, static_cast<std::size_t>(start.count));
  stream.ReadBytes(fixed + start.count, 32 - start.count);
  const std::uint32_t total = Le32(fixed + 24);
  if (total < 32) HeaderTooShort();
  RequireInside(stream, std::int64_t{total} - 32, u"a header");
  block.resize(total);
  std::memcpy(block.data(), fixed, 32);
  stream.ReadBytes(block.data() + 32, static_cast<std::int32_t>(total - 32));
  ConvertChain(stream, block.data(), total, 32, Le32(fixed + 28), 4, member);
}

}  // namespace

bool ReadHeaderStart(TStream& stream, bool afterMember, THeaderStart& start) {
  std::uint8_t* b = start.bytes;
  start.count = ReadUpTo(stream, b, 1);
  if (start.count == 0) {
    // Exactly at the end, not past it where a member size has sent the walk.
    if (afterMember && stream.Pos() == stream.Size()) return false;
    throw TStreamReadException();
  }
  start.count += ReadUpTo(stream, b + 1, 21);
  if (b[0] == 0 && !(start.count >= 21 && IsMethodId(b + 2) && b[20] == 2)) return false;
  if (start.count < 7 || !IsMethodId(b + 2) || start.count < 21) throw TStreamReadException();
  if (start.Level() > 3) throw TUnsupportedLevelException(start.Level());
  return true;
}

TLevel1Header ReadLevel1Header(TStream& stream, const THeaderStart& start) {
  if (start.count < 22) throw TStreamReadException();
  const std::int32_t length = std::max(start.bytes[0] + 2, 27 + start.bytes[21]);
  std::uint8_t block[282];
  std::memcpy(block, start.bytes, 22);
  stream.ReadBytes(block + 22, length - 22);
  return TLevel1Header::FromBytes(block, length);
}

void ReadMember(TStream& stream, const THeaderStart& start, TMember& member) {
  std::vector<std::uint8_t>& block = member.scratch;
  switch (start.Level()) {
    case 0:
      ReadLevel0(stream, start, member);
      break;
    case 1:
      ReadLevel1(stream, start, member);
      break;
    case 2:
      ReadLevel2(stream, start, block, member);
      break;
    default:
      ReadLevel3(stream, start, block, member);
      break;
  }
}

void DosTimeFromUnixTime(std::uint32_t unixTime, std::int32_t& dosTime, std::int32_t& dosDate) {
  TDosClock().Convert(unixTime, dosTime, dosDate);
}

}  // namespace lzhdat
