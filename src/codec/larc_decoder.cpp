// The LArc methods. Both copy from absolute positions of a ring whose first
// contents the format defines.
//   -lzs-: 2 KiB of spaces, writing from 2048 - 17; a 1 bit and 8 bits for
//          a literal, a 0 bit, 11 bits of position and 4 of length - 2.
//   -lz5-: 4 KiB of patterns, writing from 4096 - 18; a flag byte for each 8
//          items, lowest bit first: 1 for a literal byte, 0 for two bytes of
//          position (12 bits, the high 4 in the second's upper half) and
//          length - 3 (the second's lower half).
#include <array>

#include "codec/decoders.h"

namespace lzhdat {
namespace codec {

void DecodeLzs(TBitReader& in, TByteSink& sink, std::uint64_t originalSize, std::uint16_t& crc) {
  constexpr std::uint32_t kWindow = 2048;
  std::array<std::uint8_t, kWindow> spaces;
  spaces.fill(' ');
  TOutputWindow out(sink, crc, originalSize, kWindow, spaces.data(), kWindow - 17);
  while (!out.Done()) {
    if (in.Read(1) == 1) {
      out.Literal(static_cast<std::uint8_t>(in.Read(8)));
    } else {
      const std::uint32_t from = in.Read(11);
      out.CopyFrom(from, in.Read(4) + 2);
    }
  }
  out.Flush();
}

void DecodeLz5(TBitReader& in, TByteSink& sink, std::uint64_t originalSize, std::uint16_t& crc) {
  constexpr std::uint32_t kWindow = 4096;
  std::array<std::uint8_t, kWindow> history{};
  std::size_t at = 0;
  for (unsigned i = 0; i < 256; ++i) {
    for (unsigned k = 0; k < 13; ++k) history[at++] = static_cast<std::uint8_t>(i);
  }
  for (unsigned i = 0; i < 256; ++i) history[at++] = static_cast<std::uint8_t>(i);
  for (unsigned i = 0; i < 256; ++i) history[at++] = static_cast<std::uint8_t>(255 - i);
  for (unsigned i = 0; i < 128; ++i) history[at++] = 0;
  for (unsigned i = 0; i < 128; ++i) history[at++] = ' ';
  TOutputWindow out(sink, crc, originalSize, kWindow, history.data(), kWindow - 18);
  while (!out.Done()) {
    const unsigned flags = in.ReadByte();
    for (unsigned bit = 0; bit < 8 && !out.Done(); ++bit) {
      if (((flags >> bit) & 1u) != 0) {
        out.Literal(in.ReadByte());
      } else {
        const unsigned low = in.ReadByte();
        const unsigned high = in.ReadByte();
        out.CopyFrom(low | ((high & 0xF0u) << 4), (high & 0x0Fu) + 3);
      }
    }
  }
  out.Flush();
}

}  // namespace codec
}  // namespace lzhdat
