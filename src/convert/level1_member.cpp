// TMemberWriter: a member laid out as a level-1 member, into a copy or over
// itself in place.
#include "convert/level1_member.h"

#include <algorithm>
#include <array>
#include <limits>

#include "codec/codec.h"
#include "convert/extended_header.h"
#include "convert/header_layout.h"
#include "convert/little_endian.h"

namespace lzhdat {
namespace {

// Up to this size a member's data is read before its header is written, when
// the source holds it all, and goes out with the header in one write.
constexpr std::int64_t kLargestSmallMember = 64 * 1024;

// The bytes already read with the first bytes of the source that share their
// chunks, so that the chunks fall where a copy of the member's bytes in one
// piece puts them; returns how many of count are left.
std::int32_t CopyHeldChunks(TStream& source, TStream& target, const std::vector<std::uint8_t>& held,
                            std::int32_t count) {
  std::array<std::uint8_t, kCopyBufferSize> chunk;
  const auto heldCount = static_cast<std::int32_t>(held.size());
  for (std::int32_t done = 0; done < heldCount;) {
    const std::int32_t fromHeld = std::min(kCopyBufferSize, heldCount - done);
    std::copy_n(held.begin() + done, fromHeld, chunk.begin());
    const std::int32_t fromSource = std::min(kCopyBufferSize - fromHeld, count);
    source.ReadBytes(chunk.data() + fromHeld, fromSource);
    target.WriteBytes(chunk.data(), fromHeld + fromSource);
    done += fromHeld;
    count -= fromSource;
  }
  return count;
}

// A member's bytes from the source with the header CRC in the fields of its
// chain; both streams end up just past them, the data's chunks counted from
// the end of the chain.
void CopyWithCrc(TStream& source, TStream& target, const TLevel1Header& header, const THeaderChain& chain) {
  std::int32_t done = 0;
  for (const std::int32_t field : chain.crcFields) {
    CopyStreamBytes(source, target, field - done, kCopyBufferSize);
    source.ReadShort();
    target.WriteShort(chain.crc);
    done = field + 2;
  }
  CopyStreamBytes(source, target, chain.length - done, kCopyBufferSize);
  CopyStreamBytes(source, target, header.iCompSize - chain.length, kCopyBufferSize);
}

}  // namespace

std::size_t TMemberWriter::LayOutHead(const TMember& member, std::size_t extra) {
  const auto baseLength = static_cast<std::size_t>(member.header.SerializedLength());
  const bool withChain = member.place == TChainPlace::kWithHeader;
  const std::size_t headLength = baseLength + (withChain ? member.chain.size() : 0);
  block_.resize(headLength + extra);
  member.header.SerializeTo(block_.data());
  if (!withChain) return headLength;
  std::copy(member.chain.begin(), member.chain.end(), block_.begin() + static_cast<std::ptrdiff_t>(baseLength));
  if (!member.crcFields.empty()) {
    std::uint8_t* inChain = block_.data() + baseLength;
    for (const std::int32_t field : member.crcFields) inChain[field] = inChain[field + 1] = 0;
    const std::uint16_t crc = codec::UpdateCrc16(0, block_.data(), headLength);
    for (const std::int32_t field : member.crcFields) PutLe16(inChain + field, crc);
  }
  return headLength;
}

void TMemberWriter::Write(TStream& source, TStream& target, const TMember& member) {
  const TLevel1Header& header = member.header;
  // Nothing of a member that would carry the target past 2 GiB is written;
  // the stream refuses such a write too, but only once the member is begun.
  // Data the source does not hold ends the copy as a short read, not here.
  const std::int64_t onTheWay = header.SerializedLength() + static_cast<std::int64_t>(member.chain.size());
  const std::int64_t inSource = std::min<std::int64_t>(member.dataSize, std::int64_t{source.Size()} - source.Pos());
  if (target.Pos() >= 0 && target.Pos() + onTheWay + inSource > std::numeric_limits<std::int32_t>::max()) {
    throw TStreamLimitException();
  }

  if (member.place == TChainPlace::kInSource) {
    const THeaderChain chain = FindHeaderCrc(source, header);
    header.WriteToStream(target);
    CopyWithCrc(source, target, header, chain);
    return;
  }

  // A chain kWithData goes out with the data, as the member's first bytes.
  static const std::vector<std::uint8_t> kNone;
  const std::vector<std::uint8_t>& held = member.place == TChainPlace::kWithData ? member.chain : kNone;

  // A small member the source holds whole goes out in the same write.
  const std::int64_t bytes = static_cast<std::int64_t>(held.size()) + member.dataSize;
  const bool whole = bytes <= kLargestSmallMember && inSource == member.dataSize;
  const std::size_t headLength = LayOutHead(member, whole ? static_cast<std::size_t>(bytes) : 0);
  if (whole) {
    std::copy(held.begin(), held.end(), block_.begin() + static_cast<std::ptrdiff_t>(headLength));
    source.ReadBytes(block_.data() + headLength + held.size(), member.dataSize);
    target.WriteBytes(block_.data(), static_cast<std::int32_t>(block_.size()));
    return;
  }
  target.WriteBytes(block_.data(), static_cast<std::int32_t>(headLength));
  const std::int32_t rest = CopyHeldChunks(source, target, held, member.dataSize);
  CopyStreamBytes(source, target, rest, kCopyBufferSize);
}

void TMemberWriter::WriteInPlace(TStream& archive, std::int32_t offset, const TMember& member) {
  THeaderChain chain;
  if (member.place == TChainPlace::kInSource) chain = FindHeaderCrc(archive, member.header);
  const TLevel1Header& header = member.header;
  const std::int32_t chainStart = offset + header.iHeaderSize + 2;
  // A base header written alone is the bytes read for it with its new name
  // and checksum, the one piece that changed; those bytes are the old ones
  // the write needs, not read again.
  const bool baseAlone = member.place != TChainPlace::kWithHeader &&
                         member.baseRead.size() == static_cast<std::size_t>(header.SerializedLength()) &&
                         member.baseRead.size() == static_cast<std::size_t>(header.FixedLength()) + header.tailBytes.size();
  std::size_t headLength = 0;
  if (baseAlone) {
    headLength = member.baseRead.size();
    block_.assign(member.baseRead.begin(), member.baseRead.end());
    block_[kH1ChecksumAt] = static_cast<std::uint8_t>(header.iHeaderChecksum);
    PutLowBytes(block_.data() + kH1NameAt, header.cFileName);
  } else {
    headLength = LayOutHead(member, 0);
  }
  // The base header (with a chain held in memory) and each CRC field of a
  // chain left in the source: one piece each, written as one.
  std::uint8_t crc[2];
  PutLe16(crc, chain.crc);
  patches_.clear();
  patches_.push_back(TPatch{offset, block_.data(), static_cast<std::int32_t>(headLength),
                            baseAlone ? member.baseRead.data() : nullptr});
  for (const std::int32_t field : chain.crcFields) patches_.push_back(TPatch{chainStart + field, crc, 2});
  WritePatchesWhole(archive, patches_);
}

}  // namespace lzhdat
