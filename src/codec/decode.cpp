// The method ids, and Decode: the one place a decoder's damage is caught.
#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/decoders.h"

namespace lzhdat {
namespace codec {
namespace {

struct TMethodId {
  const char* id;
  TMethod method;
};

constexpr TMethodId kMethods[] = {
    {"-lh0-", TMethod::kStored}, {"-lz4-", TMethod::kStored}, {"-pm0-", TMethod::kStored},
    {"-lh1-", TMethod::kLh1},    {"-lh4-", TMethod::kLh4},    {"-lh5-", TMethod::kLh5},
    {"-lh6-", TMethod::kLh6},    {"-lh7-", TMethod::kLh7},    {"-lhx-", TMethod::kLhx},    {"-lzs-", TMethod::kLzs},
    {"-lz5-", TMethod::kLz5},    {"-pm1-", TMethod::kPm1},    {"-pm2-", TMethod::kPm2},
    {"-lhd-", TMethod::kDirectory},
};

// Copies in pieces of at most 64 KiB: 150000 bytes from a source that fills every request go as
// 65536, 65536 and 18928.
void CopyStored(TByteSource& in, std::uint64_t compressedSize, std::uint64_t originalSize, TByteSink& out,
                std::uint16_t& crc) {
  // With both sizes equal, counting down originalSize also keeps the reads within compressedSize.
  if (compressedSize != originalSize) Damaged("stored data whose size is not the original size");
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::uint64_t left = originalSize;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    const std::size_t got = in.Read(buffer.data(), want);
    // Without this test a source at its end would leave the count unchanged and the loop would
    // never finish.
    if (got == 0) Damaged("the compressed data ends early");
    // crc refers to the result's own field, so if a later piece is damaged it still covers the
    // pieces already written.
    crc = UpdateCrc16(crc, buffer.data(), got);
    out.Write(buffer.data(), got);
    left -= got;
  }
}

}  // namespace

TMethod MethodFromId(const std::uint8_t* id5) {
  for (const TMethodId& known : kMethods) {
    // Exactly five bytes are compared, so id5 needs no terminating zero but must have five
    // readable bytes.
    if (std::memcmp(id5, known.id, 5) == 0) return known.method;
  }
  return TMethod::kUnknown;
}

TDecodeResult Decode(TMethod method, TByteSource& in, std::uint64_t compressedSize, std::uint64_t originalSize,
                     TByteSink& out) {
  TDecodeResult result;
  try {
    // Stored data is handled before the test for an empty member, so its sizes are compared even
    // when originalSize is 0.
    if (method == TMethod::kStored) {
      CopyStored(in, compressedSize, originalSize, out, result.crc);
      result.ok = true;
      return result;
    }
    if (method == TMethod::kUnknown || method == TMethod::kDirectory) {
      result.damage = method == TMethod::kDirectory ? "a directory holds no data" : "a method this tool cannot decode";
      return result;
    }
    // An empty member succeeds without a read, whatever compressedSize says, and its crc stays 0.
    if (originalSize == 0) {
      result.ok = true;
      return result;
    }
    // Only -pm1- may take zero bits past its end, up to 32 in all; for the others the first one
    // taken is damage.
    TBitReader bits(in, compressedSize, method == TMethod::kPm1);
    switch (method) {
      case TMethod::kLh1: DecodeLh1(bits, out, originalSize, result.crc); break;
      case TMethod::kLh4: DecodeStaticHuffman(kLh4, bits, out, originalSize, result.crc); break;
      case TMethod::kLh5: DecodeStaticHuffman(kLh5, bits, out, originalSize, result.crc); break;
      case TMethod::kLh6: DecodeStaticHuffman(kLh6, bits, out, originalSize, result.crc); break;
      case TMethod::kLh7: DecodeStaticHuffman(kLh7, bits, out, originalSize, result.crc); break;
      case TMethod::kLhx: DecodeStaticHuffman(kLhx, bits, out, originalSize, result.crc); break;
      case TMethod::kLzs: DecodeLzs(bits, out, originalSize, result.crc); break;
      case TMethod::kLz5: DecodeLz5(bits, out, originalSize, result.crc); break;
      case TMethod::kPm1: DecodePm1(bits, out, originalSize, result.crc); break;
      case TMethod::kPm2: DecodePm2(bits, out, originalSize, result.crc); break;
      // The methods without a case have returned above. A new one needs its own case, since this
      // branch goes on to set ok.
      default: break;
    }
    result.ok = true;
  } catch (const TDamage& damage) {
    result.damage = damage.reason;
  }
  return result;
}

}  // namespace codec
}  // namespace lzhdat
