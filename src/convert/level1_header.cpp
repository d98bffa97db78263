// TLevel1Header: a level-1 base header from its bytes and back, and its
// checksum.
#include "convert/level1_header.h"

#include <cstring>
#include <vector>

#include "convert/header_layout.h"
#include "convert/little_endian.h"

namespace lzhdat {

namespace {

// The sums of the bytes a field puts in the header: its low byte, or the
// bytes PutLe16 / PutLe32 write.
std::uint32_t Low8(std::int32_t field) { return static_cast<std::uint32_t>(field) & 0xFFu; }
std::uint32_t ByteSum16(std::int32_t field) {
  const auto value = static_cast<std::uint32_t>(field);
  return (value & 0xFFu) + ((value >> 8) & 0xFFu);
}
std::uint32_t ByteSum32(std::uint32_t value) {
  return (value & 0xFFu) + ((value >> 8) & 0xFFu) + ((value >> 16) & 0xFFu) + (value >> 24);
}

// The sum of count bytes, four at a time: after the name there are five
// and what tail a header has.
std::uint32_t ByteSum(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    std::uint32_t four;
    std::memcpy(&four, bytes + i, sizeof four);
    const std::uint32_t pairs = (four & 0x00FF00FFu) + ((four >> 8) & 0x00FF00FFu);
    sum += (pairs & 0xFFFFu) + (pairs >> 16);
  }
  for (; i < count; ++i) sum += bytes[i];
  return sum;
}

// The sum of bytes 2 .. 21, the fields before the name, in three loads.
std::uint32_t FixedFieldSum(const std::uint8_t* header) {
  static_assert(kH1NameAt - kMethodAt == 8 + 8 + 4, "the fields before the name are 20 bytes");
  constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFu;
  std::uint64_t first;
  std::uint64_t second;
  std::uint32_t last;
  std::memcpy(&first, header + kMethodAt, sizeof first);
  std::memcpy(&second, header + kMethodAt + 8, sizeof second);
  std::memcpy(&last, header + kMethodAt + 16, sizeof last);
  const std::uint64_t lanes = (first & kLow) + ((first >> 8) & kLow) + (second & kLow) + ((second >> 8) & kLow) +
                              (last & 0x00FF00FFu) + ((last >> 8) & 0x00FF00FFu);
  return static_cast<std::uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) +
                                    (lanes >> 48));
}

}  // namespace

String TUnsupportedLevelException::ToString() const {
  return u"Unsupported header level " + DecimalString(level_) + u": the archive needs level-1 headers";
}

std::int32_t TLevel1Header::FixedLength() const {
  return kH1NameAt + static_cast<std::int32_t>(cFileName.size()) + kH1FixedAfterName;
}

std::int32_t TLevel1Header::SerializedLength() const {
  return kH1NameAt - kMethodLength + static_cast<std::int32_t>(cCompression.size() + cFileName.size()) +
         kH1FixedAfterName + static_cast<std::int32_t>(tailBytes.size());
}

std::int32_t TLevel1Header::FirstExtendedSize() const {
  const std::vector<std::uint8_t>& tail = tailBytes;
  if (tail.size() >= 2) return tail[tail.size() - 2] | (tail.back() << 8);
  if (tail.size() == 1) return ((iExtSize >> 8) & 0xFF) | (tail[0] << 8);
  return iExtSize & 0xFFFF;
}

TLevel1Header TLevel1Header::FromBytes(const std::uint8_t* bytes, std::int32_t count) {
  TLevel1Header h;
  h.AssignFromBytes(bytes, count);
  return h;
}

void TLevel1Header::AssignFromBytes(const std::uint8_t* bytes, std::int32_t count) {
  iHeaderSize = bytes[kH1HeaderSizeAt];
  iHeaderChecksum = bytes[kH1ChecksumAt];
  lzhdat::AssignFromBytes(cCompression, bytes + kMethodAt, kMethodLength);
  iCompSize = static_cast<std::int32_t>(Le32(bytes + kCompSizeAt));
  iOrigSize = static_cast<std::int32_t>(Le32(bytes + kOrigSizeAt));
  iModTime = static_cast<std::int32_t>(Le16(bytes + kTimeAt));
  iModDate = static_cast<std::int32_t>(Le16(bytes + kH1DateAt));
  bAttributes = bytes[kAttributeAt];
  bHeaderLevel = bytes[kLevelAt];
  iLen = bytes[kH1NameLengthAt];
  lzhdat::AssignFromBytes(cFileName, bytes + kH1NameAt, iLen);
  const std::uint8_t* after = bytes + kH1NameAt + iLen;
  iCRC16 = static_cast<std::int32_t>(Le16(after + kH1DataCrcAfterName));
  bOSID = after[kH1OsIdAfterName];
  iExtSize = static_cast<std::int32_t>(Le16(after + kH1ExtSizeAfterName));
  const std::int32_t fixed = FixedLength();
  if (count > fixed) {
    tailBytes.assign(bytes + fixed, bytes + count);
  } else {
    tailBytes.clear();
  }
}

// Field after field, as they stand: a method id or a name of another length
// than the map's moves what follows it, as WriteToStream has always written.
std::int32_t TLevel1Header::SerializeTo(std::uint8_t* out) const {
  std::uint8_t* p = out;
  *p++ = static_cast<std::uint8_t>(iHeaderSize);
  *p++ = static_cast<std::uint8_t>(iHeaderChecksum);
  p = PutLowBytes(p, cCompression);
  p = PutLe32(p, static_cast<std::uint32_t>(iCompSize));
  p = PutLe32(p, static_cast<std::uint32_t>(iOrigSize));
  p = PutLe16(p, static_cast<std::uint32_t>(iModTime));
  p = PutLe16(p, static_cast<std::uint32_t>(iModDate));
  *p++ = static_cast<std::uint8_t>(bAttributes);
  *p++ = static_cast<std::uint8_t>(bHeaderLevel);
  *p++ = static_cast<std::uint8_t>(iLen);
  p = PutLowBytes(p, cFileName);
  p = PutLe16(p, static_cast<std::uint32_t>(iCRC16));
  *p++ = static_cast<std::uint8_t>(bOSID);
  p = PutLe16(p, static_cast<std::uint32_t>(iExtSize));
  for (const std::uint8_t byte : tailBytes) *p++ = byte;
  return static_cast<std::int32_t>(p - out);
}

void TLevel1Header::WriteToStream(TStream& stream) const {
  std::vector<std::uint8_t> block(static_cast<std::size_t>(SerializedLength()));
  stream.WriteBytes(block.data(), SerializeTo(block.data()));
}

std::vector<std::uint8_t> TLevel1Header::Serialize() const {
  if (iHeaderSize + 2 < SerializedLength()) throw TStreamWriteException();
  std::vector<std::uint8_t> block(static_cast<std::size_t>(SerializedLength()));
  SerializeTo(block.data());
  return block;
}

void TLevel1Header::UpdateChecksum() {
  // Bytes 2 .. iHeaderSize + 1; room in iHeaderSize past the bytes written
  // would count as zeros, and adds nothing. Summed field by field, each as
  // SerializeTo lays it out, so that no header is laid out only to be summed.
  if (iHeaderSize + 2 < SerializedLength()) throw TStreamWriteException();
  std::uint32_t sum = LowByteSum(cCompression);
  sum += ByteSum32(static_cast<std::uint32_t>(iCompSize)) + ByteSum32(static_cast<std::uint32_t>(iOrigSize)) +
         ByteSum16(iModTime) + ByteSum16(iModDate) + Low8(bAttributes) + Low8(bHeaderLevel) + Low8(iLen) +
         LowByteSum(cFileName) + ByteSum16(iCRC16) + Low8(bOSID) + ByteSum16(iExtSize);
  for (const std::uint8_t byte : tailBytes) sum += byte;
  iHeaderChecksum = static_cast<std::int32_t>(sum & 0xFF);
}

void TLevel1Header::UpdateChecksumFromRead(const std::uint8_t* read, std::size_t count) {
  const auto length = static_cast<std::size_t>(SerializedLength());
  if (count != length || count != static_cast<std::size_t>(FixedLength()) + tailBytes.size()) {
    UpdateChecksum();
    return;
  }
  if (iHeaderSize + 2 < SerializedLength()) throw TStreamWriteException();
  const std::size_t nameEnd = kH1NameAt + cFileName.size();
  const std::uint32_t sum = FixedFieldSum(read) + LowByteSum(cFileName) + ByteSum(read + nameEnd, count - nameEnd);
  iHeaderChecksum = static_cast<std::int32_t>(sum & 0xFF);
}

}  // namespace lzhdat
