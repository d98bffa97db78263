#include "convert/level1_header.h"

#include <string>

namespace lzhdat {

namespace {

// Every LHA method id reads "-xxx-": "-lh5-", "-lz4-", "-pm0-".
bool IsMethodId(const String& id) { return id.size() == 5 && id[0] == u'-' && id[4] == u'-'; }

}  // namespace

String TUnsupportedLevelException::ToString() const {
  return u"Unsupported header level " + StringFromCString(std::to_string(level_).c_str()) +
         u": the archive needs level-1 headers";
}

std::int32_t TLevel1Header::FixedLength() const { return 27 + static_cast<std::int32_t>(cFileName.size()); }

std::unique_ptr<TLevel1Header> TLevel1Header::ReadFromStream(TStream& stream) {
  auto h = std::make_unique<TLevel1Header>();
  h->iHeaderSize = stream.ReadByte();
  if (h->iHeaderSize == 0) return nullptr;
  h->iHeaderChecksum = stream.ReadByte();
  h->cCompression = stream.ReadString(5);
  if (!IsMethodId(h->cCompression)) throw TStreamReadException();
  h->iCompSize = stream.ReadInt();
  h->iOrigSize = stream.ReadInt();
  h->iModTime = stream.ReadShort();
  h->iModDate = stream.ReadShort();
  h->bAttributes = stream.ReadByte();
  h->bHeaderLevel = stream.ReadByte();
  if (h->bHeaderLevel > 1) throw TUnsupportedLevelException(h->bHeaderLevel);
  h->iLen = stream.ReadByte();
  h->cFileName = stream.ReadString(h->iLen);
  h->iCRC16 = stream.ReadShort();
  h->bOSID = stream.ReadByte();
  h->iExtSize = stream.ReadShort();
  const std::int32_t tail = h->iHeaderSize + 2 - h->FixedLength();
  if (tail > 0) {
    h->tailBytes.resize(static_cast<std::size_t>(tail));
    stream.ReadBytes(h->tailBytes.data(), tail);
  }
  return h;
}

void TLevel1Header::WriteToStream(TStream& stream) const {
  stream.WriteByte(iHeaderSize);
  stream.WriteByte(iHeaderChecksum);
  stream.WriteString(cCompression);
  stream.WriteInt(iCompSize);
  stream.WriteInt(iOrigSize);
  stream.WriteShort(iModTime);
  stream.WriteShort(iModDate);
  stream.WriteByte(bAttributes);
  stream.WriteByte(bHeaderLevel);
  stream.WriteByte(iLen);
  stream.WriteString(cFileName);
  stream.WriteShort(iCRC16);
  stream.WriteByte(bOSID);
  stream.WriteShort(iExtSize);
  stream.WriteBytes(tailBytes.data(), static_cast<std::int32_t>(tailBytes.size()));
}

std::vector<std::uint8_t> TLevel1Header::Serialize() const {
  std::vector<std::uint8_t> block(static_cast<std::size_t>(iHeaderSize + 2), 0);
  auto memory = CreateMemoryStream(block.data(), static_cast<std::int32_t>(block.size()), 1, 1);
  WriteToStream(*memory);
  memory->Close();
  return block;
}

void TLevel1Header::UpdateChecksum() {
  std::vector<std::uint8_t> block = Serialize();
  auto memory = CreateMemoryStream(block.data(), static_cast<std::int32_t>(block.size()), 1, 0);
  memory->Seek(2);
  std::int32_t sum = 0;
  while (memory->Eof() == 0) sum = (sum + memory->ReadByte()) & 0xFF;
  memory->Close();
  iHeaderChecksum = sum;
}

}  // namespace lzhdat
