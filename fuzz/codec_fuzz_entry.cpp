// One fuzz input for the codec: byte 0 picks a method, bytes 1 to 3 give an
// original size (little-endian, at most 16 MiB), the rest is a compressed
// stream. The decoder must end without a fault, writing no byte past the
// original size, and all of it when it says ok. The same rest, as data,
// must come back exactly through our -lh5- encoder (the effort by byte 0's
// top bit) and decoder.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/codec.h"

namespace {

using lzhdat::codec::TMethod;

void Require(bool condition, const char* rule) {
  if (condition) return;
  std::fprintf(stderr, "codec fuzz rule broken: %s\n", rule);
  std::abort();
}

class TSource final : public lzhdat::codec::TByteSource {
 public:
  TSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t Read(std::uint8_t* buf, std::size_t count) override {
    // Pieces of 1 to 8 bytes, so that every refill path runs.
    std::size_t n = std::min(count, size_ - at_);
    n = std::min<std::size_t>(n, 1 + (at_ % 8));
    for (std::size_t i = 0; i < n; ++i) buf[i] = data_[at_ + i];
    at_ += n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class TSink final : public lzhdat::codec::TByteSink {
 public:
  void Write(const std::uint8_t* data, std::size_t count) override {
    bytes.insert(bytes.end(), data, data + count);
  }
  std::vector<std::uint8_t> bytes;
};

constexpr TMethod kMethods[] = {
    TMethod::kStored, TMethod::kLh1, TMethod::kLh4, TMethod::kLh5, TMethod::kLh6, TMethod::kLh7,
    TMethod::kLhx,    TMethod::kLzs, TMethod::kLz5, TMethod::kPm1, TMethod::kPm2,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const TMethod method = kMethods[data[0] % (sizeof kMethods / sizeof kMethods[0])];
  const std::uint64_t originalSize = std::uint64_t{data[1]} | (std::uint64_t{data[2]} << 8) | (std::uint64_t{data[3]} << 16);
  const std::uint8_t* stream = data + 4;
  const std::size_t streamSize = size - 4;

  TSource source(stream, streamSize);
  TSink out;
  const lzhdat::codec::TDecodeResult result = lzhdat::codec::Decode(method, source, streamSize, originalSize, out);
  Require(out.bytes.size() <= originalSize, "no byte past the original size");
  if (result.ok) {
    Require(out.bytes.size() == originalSize, "ok means every byte");
    Require(result.crc == lzhdat::codec::UpdateCrc16(0, out.bytes.data(), out.bytes.size()), "the CRC of the bytes");
  } else {
    Require(!result.damage.empty(), "damage has a reason");
  }

  TSink packed;
  lzhdat::codec::TLh5Encoder encoder(
      packed, (data[0] & 0x80) != 0 ? lzhdat::codec::TLh5Effort::kSmall : lzhdat::codec::TLh5Effort::kFast);
  encoder.Write(stream, streamSize / 2);
  encoder.Write(stream + streamSize / 2, streamSize - streamSize / 2);
  encoder.Finish();
  Require(encoder.CompressedSize() == packed.bytes.size(), "the compressed size told");
  TSource again(packed.bytes.data(), packed.bytes.size());
  TSink unpacked;
  const lzhdat::codec::TDecodeResult back =
      lzhdat::codec::Decode(TMethod::kLh5, again, packed.bytes.size(), streamSize, unpacked);
  Require(back.ok, "our -lh5- decodes");
  Require(unpacked.bytes == std::vector<std::uint8_t>(stream, stream + streamSize), "our -lh5- gives the bytes back");
  Require(back.crc == encoder.Crc(), "the encoder's CRC");
  return 0;
}
