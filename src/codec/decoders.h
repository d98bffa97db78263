// One decoder per family of methods, behind Decode. Each throws TDamage at
// the first sign of damage and returns once the window holds every byte.
#pragma once

#include "codec/bit_reader.h"
#include "codec/output_window.h"

namespace lzhdat {
namespace codec {

// -lh4- to -lh7-: window of 1 << windowBits bytes, positionCodes position
// codes, their count written in positionBits bits.
struct TStaticHuffmanParameters {
  unsigned windowBits;
  unsigned positionCodes;
  unsigned positionBits;
};
constexpr TStaticHuffmanParameters kLh4{12, 14, 4};
constexpr TStaticHuffmanParameters kLh5{13, 14, 4};
constexpr TStaticHuffmanParameters kLh6{15, 16, 5};
constexpr TStaticHuffmanParameters kLh7{16, 17, 5};
// UNLHA32's -lhx-: a dictionary of up to 512 KiB in a ring of twice that.
constexpr TStaticHuffmanParameters kLhx{20, 21, 5};

void DecodeStaticHuffman(const TStaticHuffmanParameters& parameters, TBitReader& in, TByteSink& sink,
                         std::uint64_t originalSize, std::uint16_t& crc);
void DecodeLh1(TBitReader& in, TByteSink& sink, std::uint64_t originalSize, std::uint16_t& crc);
void DecodeLzs(TBitReader& in, TByteSink& sink, std::uint64_t originalSize, std::uint16_t& crc);
void DecodeLz5(TBitReader& in, TByteSink& sink, std::uint64_t originalSize, std::uint16_t& crc);
void DecodePm1(TBitReader& in, TByteSink& sink, std::uint64_t originalSize, std::uint16_t& crc);
void DecodePm2(TBitReader& in, TByteSink& sink, std::uint64_t originalSize, std::uint16_t& crc);

}  // namespace codec
}  // namespace lzhdat
