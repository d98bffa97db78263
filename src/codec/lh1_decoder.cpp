// -lh1-: LZSS over a 4 KiB window of spaces, with an adaptive Huffman code
// of 314 symbols (256 literals, match lengths 3 to 60) and a fixed code for
// the upper 6 bits of each 12-bit distance, the lower 6 bits plain.
#include <array>
#include <cstring>

#include "codec/decoders.h"

namespace lzhdat {
namespace codec {
namespace {

constexpr unsigned kSymbols = 314;
constexpr unsigned kNodes = 2 * kSymbols - 1;
constexpr unsigned kRoot = kNodes - 1;
constexpr std::uint32_t kRescaleAt = 0x8000;
constexpr std::uint32_t kWindow = 4096;
constexpr unsigned kMinMatch = 3;

// The tree as the format grows it: nodes kept in order of frequency, a
// node's children at child and child + 1, leaves as child >= kNodes.
class TAdaptiveTree {
 public:
  TAdaptiveTree() {
    for (unsigned i = 0; i < kSymbols; ++i) {
      freq_[i] = 1;
      child_[i] = i + kNodes;
      parent_[i + kNodes] = i;
    }
    unsigned i = 0;
    for (unsigned j = kSymbols; j <= kRoot; ++j, i += 2) {
      freq_[j] = freq_[i] + freq_[i + 1];
      child_[j] = i;
      parent_[i] = parent_[i + 1] = j;
    }
    freq_[kNodes] = 0xFFFF;
    parent_[kRoot] = 0;
  }

  unsigned Decode(TBitReader& in) {
    unsigned node = child_[kRoot];
    while (node < kNodes) node = child_[node + in.Read(1)];
    const unsigned symbol = node - kNodes;
    Update(symbol);
    return symbol;
  }

 private:
  void Update(unsigned symbol) {
    if (freq_[kRoot] == kRescaleAt) Rebuild();
    unsigned node = parent_[symbol + kNodes];
    do {
      const std::uint32_t f = ++freq_[node];
      unsigned other = node + 1;
      if (f > freq_[other]) {
        // Swap with the last node of a lower frequency to keep the order.
        while (f > freq_[++other]) {
        }
        --other;
        freq_[node] = freq_[other];
        freq_[other] = f;
        const unsigned a = child_[node];
        parent_[a] = other;
        if (a < kNodes) parent_[a + 1] = other;
        const unsigned b = child_[other];
        child_[other] = a;
        parent_[b] = node;
        if (b < kNodes) parent_[b + 1] = node;
        child_[node] = b;
        node = other;
      }
      node = parent_[node];
    } while (node != 0);
  }

  // Halves every leaf's frequency and builds the inner nodes again.
  void Rebuild() {
    unsigned j = 0;
    for (unsigned i = 0; i < kNodes; ++i) {
      if (child_[i] >= kNodes) {
        freq_[j] = (freq_[i] + 1) / 2;
        child_[j] = child_[i];
        ++j;
      }
    }
    for (unsigned i = 0, k = kSymbols; k < kNodes; i += 2, ++k) {
      const std::uint32_t f = freq_[i] + freq_[i + 1];
      unsigned at = k;
      while (at > 0 && f < freq_[at - 1]) --at;
      for (unsigned m = k; m > at; --m) {
        freq_[m] = freq_[m - 1];
        child_[m] = child_[m - 1];
      }
      freq_[at] = f;
      child_[at] = i;
    }
    for (unsigned i = 0; i < kNodes; ++i) {
      const unsigned c = child_[i];
      parent_[c] = i;
      if (c < kNodes) parent_[c + 1] = i;
    }
  }

  std::array<std::uint32_t, kNodes + 1> freq_{};
  std::array<unsigned, kNodes> child_{};
  std::array<unsigned, kNodes + kSymbols> parent_{};
};

// The fixed code of the distance's upper 6 bits: how many values have a
// code of each length from 3 to 8, in order of value.
constexpr unsigned kUpperPerLength[] = {1, 3, 8, 12, 24, 16};

struct TUpperTable {
  std::array<std::uint8_t, 256> value{};
  std::array<std::uint8_t, 256> length{};
};

constexpr TUpperTable MakeUpperTable() {
  TUpperTable t{};
  unsigned index = 0;
  unsigned value = 0;
  for (unsigned k = 0; k < 6; ++k) {
    const unsigned length = 3 + k;
    for (unsigned n = 0; n < kUpperPerLength[k]; ++n, ++value) {
      for (unsigned e = 0; e < (256u >> length); ++e, ++index) {
        t.value[index] = static_cast<std::uint8_t>(value);
        t.length[index] = static_cast<std::uint8_t>(length);
      }
    }
  }
  return t;
}

constexpr TUpperTable kUpper = MakeUpperTable();

}  // namespace

void DecodeLh1(TBitReader& in, TByteSink& sink, std::uint64_t originalSize, std::uint16_t& crc) {
  std::array<std::uint8_t, kWindow> spaces;
  spaces.fill(' ');
  TOutputWindow out(sink, crc, originalSize, kWindow, spaces.data());
  TAdaptiveTree tree;
  while (!out.Done()) {
    const unsigned symbol = tree.Decode(in);
    if (symbol < 256) {
      out.Literal(static_cast<std::uint8_t>(symbol));
      continue;
    }
    const std::uint32_t length = symbol - 256 + kMinMatch;
    const unsigned first = in.Peek(8);
    const unsigned codeLength = kUpper.length[first];
    // The code and the 6 plain bits follow each other.
    const std::uint32_t bits = in.Read(codeLength + 6) & 0x3Fu;
    const std::uint32_t distance = (std::uint32_t{kUpper.value[first]} << 6) | bits;
    out.Copy(distance + 1, length);
  }
  out.Flush();
}

}  // namespace codec
}  // namespace lzhdat
