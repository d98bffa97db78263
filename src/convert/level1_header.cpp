#include "convert/level1_header.h"

#include <array>
#include <string>
#include <vector>

#include "convert/member_reader.h"

namespace lzhdat {

namespace {

std::int32_t Le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

std::int32_t Le32(const std::uint8_t* p) {
  const std::uint32_t value = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                              (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  return static_cast<std::int32_t>(value);
}

std::uint8_t* Put16(std::uint8_t* p, std::int32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  return p + 2;
}

std::uint8_t* Put32(std::uint8_t* p, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return p + 4;
}

// One byte per code unit, its low 8 bits, as every stream writes a String.
std::uint8_t* PutText(std::uint8_t* p, const String& text) {
  for (const char16_t unit : text) *p++ = static_cast<std::uint8_t>(unit);
  return p;
}

// Room for any header read from an archive: a name and a tail of at most 255
// bytes each besides the fixed fields.
constexpr std::size_t kStackRoom = 640;

// Room for one header as written: on the stack unless it is unusually long.
class THeaderBlock {
 public:
  explicit THeaderBlock(std::int32_t length) {
    if (static_cast<std::size_t>(length) > room_.size()) large_.resize(static_cast<std::size_t>(length));
  }
  std::uint8_t* Data() { return large_.empty() ? room_.data() : large_.data(); }

 private:
  std::array<std::uint8_t, kStackRoom> room_;
  std::vector<std::uint8_t> large_;
};

}  // namespace

String TUnsupportedLevelException::ToString() const {
  return u"Unsupported header level " + StringFromCString(std::to_string(level_).c_str()) +
         u": the archive needs level-1 headers";
}

std::int32_t TLevel1Header::FixedLength() const { return 27 + static_cast<std::int32_t>(cFileName.size()); }

std::int32_t TLevel1Header::SerializedLength() const {
  return 22 + static_cast<std::int32_t>(cCompression.size() + cFileName.size() + tailBytes.size());
}

TLevel1Header TLevel1Header::FromBytes(const std::uint8_t* bytes, std::int32_t count) {
  TLevel1Header h;
  h.iHeaderSize = bytes[0];
  h.iHeaderChecksum = bytes[1];
  h.cCompression = StringFromBytes(bytes + 2, 5);
  h.iCompSize = Le32(bytes + 7);
  h.iOrigSize = Le32(bytes + 11);
  h.iModTime = Le16(bytes + 15);
  h.iModDate = Le16(bytes + 17);
  h.bAttributes = bytes[19];
  h.bHeaderLevel = bytes[20];
  h.iLen = bytes[21];
  h.cFileName = StringFromBytes(bytes + 22, h.iLen);
  const std::uint8_t* after = bytes + 22 + h.iLen;
  h.iCRC16 = Le16(after);
  h.bOSID = after[2];
  h.iExtSize = Le16(after + 3);
  const std::int32_t fixed = h.FixedLength();
  if (count > fixed) h.tailBytes.assign(bytes + fixed, bytes + count);
  return h;
}

std::unique_ptr<TLevel1Header> TLevel1Header::ReadFromStream(TStream& stream) {
  THeaderStart start;
  if (!ReadHeaderStart(stream, false, start)) return nullptr;
  if (start.Level() != 1) throw TUnsupportedLevelException(start.Level());
  return std::make_unique<TLevel1Header>(ReadLevel1Header(stream, start));
}

std::int32_t TLevel1Header::SerializeTo(std::uint8_t* out) const {
  std::uint8_t* p = out;
  *p++ = static_cast<std::uint8_t>(iHeaderSize);
  *p++ = static_cast<std::uint8_t>(iHeaderChecksum);
  p = PutText(p, cCompression);
  p = Put32(p, iCompSize);
  p = Put32(p, iOrigSize);
  p = Put16(p, iModTime);
  p = Put16(p, iModDate);
  *p++ = static_cast<std::uint8_t>(bAttributes);
  *p++ = static_cast<std::uint8_t>(bHeaderLevel);
  *p++ = static_cast<std::uint8_t>(iLen);
  p = PutText(p, cFileName);
  p = Put16(p, iCRC16);
  *p++ = static_cast<std::uint8_t>(bOSID);
  p = Put16(p, iExtSize);
  for (const std::uint8_t byte : tailBytes) *p++ = byte;
  return static_cast<std::int32_t>(p - out);
}

void TLevel1Header::WriteToStream(TStream& stream) const {
  THeaderBlock block(SerializedLength());
  stream.WriteBytes(block.Data(), SerializeTo(block.Data()));
}

std::vector<std::uint8_t> TLevel1Header::Serialize() const {
  const std::int32_t length = SerializedLength();
  if (iHeaderSize + 2 < length) throw TStreamWriteException();
  std::vector<std::uint8_t> block(static_cast<std::size_t>(iHeaderSize + 2), 0);
  SerializeTo(block.data());
  return block;
}

void TLevel1Header::UpdateChecksum() {
  // Bytes 2 .. iHeaderSize + 1; a header shorter than that counts zeros there.
  const std::int32_t length = SerializedLength();
  if (iHeaderSize + 2 < length) throw TStreamWriteException();
  THeaderBlock block(length);
  const std::int32_t written = SerializeTo(block.Data());
  std::uint32_t sum = 0;
  for (std::int32_t i = 2; i < written; ++i) sum += block.Data()[i];
  iHeaderChecksum = static_cast<std::int32_t>(sum & 0xFF);
}

}  // namespace lzhdat
