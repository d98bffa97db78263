// The readers of levels 0 to 3 and the start of every header.
#include "convert/member_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "convert/extended_header.h"
#include "convert/little_endian.h"
#include "support/text/limits.h"

namespace lzhdat {
namespace {

using limits::kLargestExtendedHeader;
using limits::kLongestLevel3Header;
using limits::kLongestName;

// The copy holds a level-1 chain in memory up to this length; a longer one is
// walked in the source as the in-place pass walks it.
constexpr std::int64_t kLongestHeldChain = 64 * 1024;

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

bool IsMethodId(const std::uint8_t* id) { return id[0] == '-' && id[kMethodLength - 1] == '-'; }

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
    member_.place = TChainPlace::kWithHeader;
    member_.chainWhole = true;
  }

  void Add(std::uint8_t type, const std::uint8_t* data, std::size_t count) {
    const std::int32_t size = static_cast<std::int32_t>(count) + 3;
    std::vector<std::uint8_t>& chain = member_.chain;
    if (!started_) {
      firstSize_ = size;
      started_ = true;
    } else {
      PutLe16(chain.data() + lastSizeAt_, static_cast<std::uint32_t>(size));
    }
    if (HoldsHeaderCrc(type, size)) {
      member_.crcFields.push_back(static_cast<std::int32_t>(chain.size()) + kExtDataAt);
    }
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
    Refuse(u"Cannot convert: a member name of " + DecimalString(nameLength) +
           u" bytes is too long for a level-1 header (at most " + DecimalString(kLongestName) + u")");
  }
  member.baseRead.clear();
  TLevel1Header& h = member.header;
  h.iHeaderSize = kH1NameAt - 2 + nameLength + kH1FixedAfterName;
  h.iHeaderChecksum = 0;
  AssignFromBytes(h.cCompression, start + kMethodAt, kMethodLength);
  h.iCompSize = 0;
  h.iOrigSize = static_cast<std::int32_t>(Le32(start + kOrigSizeAt));
  h.iModTime = 0;
  h.iModDate = 0;
  // Readers of level-1 headers accept no other value here (bsdtar).
  h.bAttributes = 0x20;
  h.bHeaderLevel = 1;
  h.iLen = nameLength;
  AssignFromBytes(h.cFileName, name, nameLength);
  h.iCRC16 = crc16;
  h.bOSID = osId;
  h.iExtSize = 0;
  h.tailBytes.clear();
}

// The member's data follows the header in the stream: dataSize bytes of it.
void FinishMember(TStream& stream, TMember& member, const TChainBuilder& chain, std::uint32_t dataSize) {
  RequireInside(stream, dataSize, u"a member's data");
  const std::int64_t compSize = std::int64_t{dataSize} + static_cast<std::int64_t>(member.chain.size());
  if (compSize > limits::kLargestFile) {
    Refuse(u"Cannot convert: a member with its extended headers would pass " + limits::LargestFileText() +
           u", the most a level-1 header can hold");
  }
  member.header.iExtSize = chain.FirstSize();
  member.header.iCompSize = static_cast<std::int32_t>(compSize);
  member.dataSize = static_cast<std::int32_t>(dataSize);
}

// Holds a level-1 chain as it stands, up to kLongestHeldChain.
class TChainHolder final : public TExtendedHeaderVisitor {
 public:
  explicit TChainHolder(TMember& member) : member_(member) {}

  std::uint8_t* Room(std::int64_t at, std::int32_t size) override {
    if (member_.crcFields.size() > kMostCrcFields) return nullptr;
    if (at + size > kLongestHeldChain) {
      tooLong_ = true;
      return nullptr;
    }
    member_.chain.resize(static_cast<std::size_t>(at + size));
    return member_.chain.data() + at;
  }

  void Visit(std::int64_t at, std::uint8_t* header, std::int32_t size) override {
    if (HoldsHeaderCrc(header[kExtTypeAt], size)) {
      member_.crcFields.push_back(static_cast<std::int32_t>(at) + kExtDataAt);
    }
  }

  bool TooLong() const { return tooLong_; }

 private:
  TMember& member_;
  bool tooLong_ = false;
};

// Converts the extended headers of levels 2 and 3 into level-1 ones.
class TChainConverter final : public TExtendedHeaderVisitor {
 public:
  TChainConverter(TMember& member, const std::uint8_t* fixed, std::int32_t width, std::vector<std::uint8_t>& room,
                  std::vector<std::uint8_t>& name)
      : chain_(member), fixed_(fixed), width_(width), room_(room), name_(name) {
    name_.clear();
  }

  std::uint8_t* Room(std::int64_t, std::int32_t size) override {
    // Its size field is 2 bytes wide in level 1.
    const std::int64_t level1Size = std::int64_t{size} - (width_ - 2);
    if (level1Size > kLargestExtendedHeader) {
      Refuse(u"Cannot convert: an extended header of " + DecimalString(size) +
             u" bytes is too long for a level-1 header, where it takes " + DecimalString(level1Size) +
             u" (at most " + DecimalString(kLargestExtendedHeader) + u")");
    }
    room_.resize(static_cast<std::size_t>(size));
    return room_.data();
  }

  void Visit(std::int64_t, std::uint8_t* header, std::int32_t size) override {
    const std::uint8_t type = header[kExtTypeAt];
    const std::uint8_t* data = header + kExtDataAt;
    const auto count = static_cast<std::size_t>(size - kExtDataAt - width_);
    if (type == kExtName) {
      // The name lives here; of several, the last names the member.
      name_.assign(data, data + count);
    } else if (type == kExtSizes64 && count == kSizes64Length && Le64(data) == Le32(fixed_ + kCompSizeAt) &&
               Le64(data + kSizes64OrigAt) == Le32(fixed_ + kOrigSizeAt)) {
      // 64-bit sizes that repeat the 32-bit ones add nothing, and level-1
      // readers disagree on what such a header's compressed size counts.
    } else {
      if (type == kExtUnixTime) hasTime_ = true;
      chain_.Add(type, data, count);
    }
  }

  TChainBuilder& Chain() { return chain_; }
  bool HasTime() const { return hasTime_; }

 private:
  TChainBuilder chain_;
  const std::uint8_t* fixed_;
  std::int32_t width_;
  std::vector<std::uint8_t>& room_;
  std::vector<std::uint8_t>& name_;
  bool hasTime_ = false;
};

// How many bytes a level-1 base header whose start has been read takes: a
// header too short for its name is read with its fixed layout.
std::int32_t Level1ReadLength(const THeaderStart& start) {
  if (start.count < kH1NameAt) throw TStreamReadException();
  return std::max(start.bytes[kH1HeaderSizeAt] + 2, kH1NameAt + start.bytes[kH1NameLengthAt] + kH1FixedAfterName);
}

// Those bytes into block.
void ReadLevel1Bytes(TStream& stream, const THeaderStart& start, std::uint8_t* block, std::int32_t length) {
  std::memcpy(block, start.bytes, kH1NameAt);
  stream.ReadBytes(block + kH1NameAt, length - kH1NameAt);
}

// ---- Level 0 ----
// Its layout is that of level 1 up to the data's CRC, then its area.
void ReadLevel0(TStream& stream, const THeaderStart& start, TMember& member) {
  if (start.count < kH1NameAt) throw TStreamReadException();
  const std::uint8_t* b = start.bytes;
  const std::int32_t nameLength = b[kH1NameLengthAt];
  const std::int32_t length = b[kH1HeaderSizeAt] + 2;
  const std::int32_t areaAt = kH1NameAt + nameLength + kH0AreaAfterName;
  if (length < areaAt) HeaderTooShort();
  RequireInside(stream, length - kH1NameAt, u"a header");
  std::uint8_t block[kH0LongestHeader];
  std::memcpy(block, b, kH1NameAt);
  stream.ReadBytes(block + kH1NameAt, length - kH1NameAt);

  const std::uint8_t* area = block + areaAt;
  const std::int32_t areaLength = length - areaAt;
  const bool pmarc = b[kMethodAt] == '-' && b[kMethodAt + 1] == 'p' && b[kMethodAt + 2] == 'm';
  const std::uint8_t kind = areaLength > 0 ? area[kH0AreaKindAt] : 0;
  const bool unixLike =
      !pmarc && areaLength >= kH0UnixAreaMinimum && (kind == 'U' || kind == 'K') && area[kH0AreaZeroAt] == 0;
  std::int32_t osId = 0;
  if (unixLike) {
    osId = kind;
  } else if (!pmarc && areaLength > 0 && kind == '9') {
    osId = '9';
  }
  // A folder in the name ("SUBDIR\FILE.TXT") goes where the level-1
  // archivers put it: the base header holds the last part, a folder header
  // the rest as it stands, and a header CRC follows.
  const std::uint8_t* name = block + kH1NameAt;
  std::int32_t baseAt = 0;
  for (std::int32_t i = 0; i < nameLength; ++i) {
    if (name[i] == '\\' || name[i] == '/') baseAt = i + 1;
  }
  StartHeader(member, b, name + baseAt, nameLength - baseAt,
              static_cast<std::int32_t>(Le16(name + nameLength + kH1DataCrcAfterName)), osId);
  member.header.iModTime = static_cast<std::int32_t>(Le16(b + kTimeAt));
  member.header.iModDate = static_cast<std::int32_t>(Le16(b + kH1DateAt));

  TChainBuilder chain(member);
  if (baseAt > 0) {
    std::uint8_t folder[kH0LongestHeader];
    for (std::int32_t i = 0; i < baseAt; ++i) {
      folder[i] = name[i] == '\\' || name[i] == '/' ? kFolderSeparator : name[i];
    }
    chain.Add(kExtFolder, folder, static_cast<std::size_t>(baseAt));
    const std::uint8_t crcRoom[2] = {0, 0};
    chain.Add(kExtHeaderCrc, crcRoom, sizeof crcRoom);
  }
  if (b[kAttributeAt] != 0x20) {
    const std::uint8_t attribute[2] = {b[kAttributeAt], 0};
    chain.Add(kExtAttribute, attribute, sizeof attribute);
  }
  if (unixLike) {
    const std::uint8_t* end = area + areaLength;
    const std::uint8_t* user = end - kH0AreaUserFromEnd;
    const std::uint8_t* group = end - kH0AreaGroupFromEnd;
    const std::uint8_t groupThenUser[4] = {group[0], group[1], user[0], user[1]};
    chain.Add(kExtUnixMode, end - kH0AreaModeFromEnd, 2);
    chain.Add(kExtUnixIds, groupThenUser, sizeof groupThenUser);
    chain.Add(kExtUnixTime, area + kH0AreaTimeAt, 4);
  }
  chain.Finish();
  FinishMember(stream, member, chain, Le32(b + kCompSizeAt));
}

}  // namespace

// ---- Level 1 ----
// Carried as it stands: the chain held in memory for the one write, or left
// in the source when it is too long to hold.
void TMemberReader::ReadLevel1(TStream& stream, const THeaderStart& start, TMember& member) {
  if (start.count < kH1NameAt) throw TStreamReadException();
  if (start.bytes[kH1HeaderSizeAt] + 2 < kH1NameAt + start.bytes[kH1NameLengthAt] + kH1FixedAfterName) {
    HeaderTooShort();
  }
  // Read into room the member keeps, which holds its bytes as read.
  const std::int32_t length = Level1ReadLength(start);
  member.baseRead.resize(static_cast<std::size_t>(length));
  ReadLevel1Bytes(stream, start, member.baseRead.data(), length);
  member.header.AssignFromBytes(member.baseRead.data(), length);
  if (member.header.iCompSize < 0) throw TStreamReadException();
  member.chain.clear();
  member.crcFields.clear();
  const std::int32_t chainStart = stream.Pos();
  TChainHolder holder(member);
  // No extended headers, as most members have: nothing to walk.
  const std::int32_t firstSize = member.header.FirstExtendedSize();
  const TChainWalk walk =
      firstSize == 0 ? TChainWalk{}
                     : WalkExtendedHeaders(stream, 2, firstSize, Level1ChainRoom(stream, member.header), holder);
  if (holder.TooLong()) {
    if (walk.length > 0) SeekExactly(stream, chainStart);
    member.chain.clear();
    member.crcFields.clear();
    member.place = TChainPlace::kInSource;
    member.chainWhole = false;
    member.dataSize = member.header.iCompSize;
    return;
  }
  // Of a malformed chain, what was read before the fault is held all the same.
  member.chain.resize(static_cast<std::size_t>(walk.length));
  if (walk.end != TChainEnd::kComplete || member.crcFields.size() > kMostCrcFields) member.crcFields.clear();
  member.place = member.crcFields.empty() ? TChainPlace::kWithData : TChainPlace::kWithHeader;
  member.chainWhole = walk.end == TChainEnd::kComplete;
  member.dataSize = member.header.iCompSize - static_cast<std::int32_t>(member.chain.size());
}

// ---- Levels 2 and 3 ----
void TMemberReader::ConvertChain(TStream& stream, const std::uint8_t* fixed, std::int32_t width,
                                 std::int64_t firstSize, std::int64_t room, TMember& member) {
  TChainConverter converter(member, fixed, width, extended_, name_);
  const TChainWalk walk = WalkExtendedHeaders(stream, width, firstSize, room, converter);
  if (walk.end == TChainEnd::kBadSize) BadExtendedHeader();
  // What stands after the chain inside the header: padding.
  if (walk.length < room) SeekExactly(stream, stream.Pos() + static_cast<std::int32_t>(room - walk.length));
  TChainBuilder& chain = converter.Chain();
  if (!converter.HasTime()) chain.Add(kExtUnixTime, fixed + kTimeAt, 4);
  chain.Finish();

  static const std::uint8_t kNoName[1] = {0};
  const std::uint8_t* name = name_.empty() ? kNoName : name_.data();
  StartHeader(member, fixed, name, static_cast<std::int32_t>(name_.size()),
              static_cast<std::int32_t>(Le16(fixed + kH2DataCrcAt)), fixed[kH2OsIdAt]);
  clock_.Convert(Le32(fixed + kTimeAt), member.header.iModTime, member.header.iModDate);
  FinishMember(stream, member, chain, Le32(fixed + kCompSizeAt));
}

void TMemberReader::ReadLevel2(TStream& stream, const THeaderStart& start, TMember& member) {
  const std::int32_t total = static_cast<std::int32_t>(Le16(start.bytes + kH2TotalSizeAt));
  if (total < kH2FixedLength) HeaderTooShort();
  RequireInside(stream, total - start.count, u"a header");
  std::uint8_t fixed[kH2FixedLength];
  std::memcpy(fixed, start.bytes, static_cast<std::size_t>(start.count));
  stream.ReadBytes(fixed + start.count, kH2FixedLength - start.count);
  std::int32_t length = total;
  if (fixed[kH2OsIdAt] == 'K') {
    // OS-9/68K counts the bytes after the size field: two short.
    RequireInside(stream, total - kH2FixedLength + 2, u"a header");
    length += 2;
  }
  ConvertChain(stream, fixed, 2, Le16(fixed + kH2FirstSizeAt), length - kH2FixedLength, member);
}

void TMemberReader::ReadLevel3(TStream& stream, const THeaderStart& start, TMember& member) {
  const std::uint32_t width = Le16(start.bytes + kH3WordSizeAt);
  if (width != 4) {
    Refuse(u"Damaged archive: a level-3 header gives its size fields " + DecimalString(width) +
           u" bytes, not 4");
  }
  std::uint8_t fixed[kH3FixedLength];
  std::memcpy(fixed, start.bytes, static_cast<std::size_t>(start.count));
  stream.ReadBytes(fixed + start.count, kH3FixedLength - start.count);
  const std::uint32_t total = Le32(fixed + kH3TotalSizeAt);
  if (total < kH3FixedLength) HeaderTooShort();
  RequireInside(stream, std::int64_t{total} - kH3FixedLength, u"a header");
  if (total > kLongestLevel3Header) {
    Refuse(u"Cannot convert: a level-3 header of " + DecimalString(total) +
           u" bytes is longer than lzhdat converts (at most " + DecimalString(kLongestLevel3Header) + u")");
  }
  ConvertChain(stream, fixed, 4, Le32(fixed + kH3FirstSizeAt), std::int64_t{total} - kH3FixedLength, member);
}

namespace {

bool StartsWith(const std::uint8_t* bytes, std::int32_t count, const char* magic, std::int32_t length) {
  return count >= length && std::memcmp(bytes, magic, static_cast<std::size_t>(length)) == 0;
}

// Printable ASCII and the usual white space, or a UTF-8 byte order mark.
bool LooksLikeText(const std::uint8_t* bytes, std::int32_t count) {
  if (StartsWith(bytes, count, "\xEF\xBB\xBF", 3)) return true;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t c = bytes[i];
    if (!(c >= 0x20 && c < 0x7F) && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return count > 0;
}

}  // namespace

TNotAnArchiveException::TNotAnArchiveException(const std::uint8_t* bytes, std::int32_t count) {
  if (count == 0) {
    what_ = u"The file is empty: it is no LHA archive.";
  } else if (StartsWith(bytes, count, "PK\x03\x04", 4) || StartsWith(bytes, count, "PK\x05\x06", 4)) {
    what_ = u"It is not an LHA archive but a ZIP archive: pack its files again with an LHA archiver.";
  } else if (StartsWith(bytes, count, "7z\xBC\xAF\x27\x1C", 6)) {
    what_ = u"It is not an LHA archive but a 7z archive: pack its files again with an LHA archiver.";
  } else if (StartsWith(bytes, count, "Rar!\x1A\x07", 6)) {
    what_ = u"It is not an LHA archive but a RAR archive: pack its files again with an LHA archiver.";
  } else if (LooksLikeText(bytes, count)) {
    what_ = u"It is not an LHA archive but text.";
  } else {
    what_ = u"It is not an LHA archive: its first bytes are no LHA header.";
  }
}

String TNotAnArchiveException::ToString() const { return TStreamReadException().ToString() + u"\n" + what_; }

bool ReadHeaderStart(TStream& stream, bool afterMember, THeaderStart& start) {
  std::uint8_t* b = start.bytes;
  start.count = ReadUpTo(stream, b, kH1NameAt);
  if (start.count == 0) {
    // Exactly at the end, not past it where a member size has sent the walk.
    if (afterMember && stream.Pos() == stream.Size()) return false;
    if (!afterMember) throw TNotAnArchiveException(b, 0);
    throw TStreamReadException();
  }
  // A level-2 header of 256 or 512 bytes starts with a 0 too.
  if (b[0] == 0 && !(start.count > kLevelAt && IsMethodId(b + kMethodAt) && b[kLevelAt] == 2)) return false;
  const bool methodId = start.count >= kMethodAt + kMethodLength && IsMethodId(b + kMethodAt);
  // Too few bytes to hold a method id may be an archive cut short.
  const bool seen = start.count >= kMethodAt + kMethodLength || LooksLikeText(b, start.count);
  if (!methodId && !afterMember && seen) throw TNotAnArchiveException(b, start.count);
  if (!methodId || start.count <= kLevelAt) throw TStreamReadException();
  if (start.Level() > 3) throw TUnsupportedLevelException(start.Level());
  return true;
}

void ReadLevel1Header(TStream& stream, const THeaderStart& start, TLevel1Header& header) {
  std::uint8_t block[kH1LongestRead];
  const std::int32_t length = Level1ReadLength(start);
  ReadLevel1Bytes(stream, start, block, length);
  header.AssignFromBytes(block, length);
}

void TMemberReader::Read(TStream& stream, const THeaderStart& start, TMember& member) {
  switch (start.Level()) {
    case 0: return ReadLevel0(stream, start, member);
    case 1: return ReadLevel1(stream, start, member);
    case 2: return ReadLevel2(stream, start, member);
    case 3: return ReadLevel3(stream, start, member);
    default: throw TUnsupportedLevelException(start.Level());
  }
}

}  // namespace lzhdat
