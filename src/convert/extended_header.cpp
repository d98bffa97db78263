// The walk over a chain of extended headers, and the level-1 walk for the
// header CRC.
#include "convert/extended_header.h"

#include <algorithm>

#include "codec/codec.h"
#include "convert/header_layout.h"
#include "convert/little_endian.h"

namespace lzhdat {
namespace {

// Sums base and chain as it reads them, each CRC field as zeros.
class TCrcFinder final : public TExtendedHeaderVisitor {
 public:
  // The header CRC runs over the base before the chain, so the base seeds crc_. Serialize throws
  // when iHeaderSize is too small for the fields, and then no walk starts.
  explicit TCrcFinder(const TLevel1Header& header) {
    const std::vector<std::uint8_t> base = header.Serialize();
    crc_ = codec::UpdateCrc16(0, base.data(), base.size());
  }

  std::uint8_t* Room(std::int64_t, std::int32_t size) override {
    // Stops the walk once one field more than the limit is held, which keeps fields_ bounded and
    // lets FindHeaderCrc tell that there were too many.
    if (fields_.size() > kMostCrcFields) return nullptr;
    // One buffer serves the whole chain; each call overwrites the header before it, so nothing may
    // keep a pointer into it.
    room_.resize(static_cast<std::size_t>(size));
    return room_.data();
  }

  void Visit(std::int64_t at, std::uint8_t* header, std::int32_t size) override {
    if (HoldsHeaderCrc(header[kExtTypeAt], size)) {
      // The field stands just after the type byte: a header at offset 10 has its CRC at 11.
      fields_.push_back(static_cast<std::int32_t>(at) + kExtDataAt);
      // Cleared in the buffer only, not in the stream, and before the sum below, which must see
      // zeros here.
      header[kExtDataAt] = header[kExtDataAt + 1] = 0;
    }
    crc_ = codec::UpdateCrc16(crc_, header, static_cast<std::size_t>(size));
  }

  std::vector<std::int32_t>& Fields() { return fields_; }
  std::uint16_t Crc() const { return crc_; }

 private:
  std::vector<std::uint8_t> room_;
  std::vector<std::int32_t> fields_;
  std::uint16_t crc_ = 0;
};

}  // namespace

TChainWalk WalkExtendedHeaders(TStream& stream, std::int32_t width, std::int64_t firstSize, std::int64_t room,
                               TExtendedHeaderVisitor& visitor) {
  TChainWalk walk;
  for (std::int64_t next = firstSize; next != 0;) {
    // A header needs at least its type byte and next size. That minimum also makes every round
    // advance, so the loop ends. With room 10, a first header of 6 bytes followed by a size of 5
    // is refused, as 11 exceeds 10.
    if (next < 1 + width || walk.length + next > room) {
      walk.end = TChainEnd::kBadSize;
      return walk;
    }
    const auto size = static_cast<std::int32_t>(next);
    std::uint8_t* header = visitor.Room(walk.length, size);
    if (header == nullptr) {
      walk.end = TChainEnd::kStopped;
      return walk;
    }
    stream.ReadBytes(header, size);
    // Read before the visitor may change the header's bytes.
    const std::uint8_t* sizeField = header + size - width;
    // The size of the next header closes this one, so it is found from the end, whatever the
    // data's length.
    next = width == 2 ? Le16(sizeField) : Le32(sizeField);
    visitor.Visit(walk.length, header, size);
    walk.length += size;
  }
  return walk;
}

std::int64_t Level1ChainRoom(TStream& stream, const TLevel1Header& header) {
  const std::int32_t start = stream.Pos();
  if (start < 0) return 0;
  // A compressed size of 2 GiB or more turns negative in iCompSize and gives 0 here, so a chain
  // that has any header then ends as kBadSize. Otherwise the smaller bound counts: iCompSize 500
  // with 120 bytes left gives 120.
  return std::max<std::int64_t>(0, std::min<std::int64_t>(header.iCompSize, std::int64_t{stream.Size()} - start));
}

// The CRC holds only for the base bytes as header has them now; a field changed afterwards makes
// it stale.
THeaderChain FindHeaderCrc(TStream& stream, const TLevel1Header& header) {
  THeaderChain chain;
  const std::int32_t start = stream.Pos();
  TCrcFinder finder(header);
  const TChainWalk walk =
      WalkExtendedHeaders(stream, 2, header.FirstExtendedSize(), Level1ChainRoom(stream, header), finder);
  // Done before the result is judged, so the caller finds its position again after a malformed
  // chain too.
  SeekExactly(stream, start);
  std::vector<std::int32_t>& fields = finder.Fields();
  // The count is tested again because the last header of a chain can bring it to one past the
  // limit, with no further call of Room to stop the walk.
  if (walk.end == TChainEnd::kComplete && !fields.empty() && fields.size() <= kMostCrcFields) {
    chain.crcFields = std::move(fields);
    // The cast loses nothing: the walk never passes its room, which iCompSize bounds.
    chain.length = static_cast<std::int32_t>(walk.length);
    chain.crc = finder.Crc();
  }
  return chain;
}

}  // namespace lzhdat
