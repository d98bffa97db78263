#include "codec/huffman.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace lzhdat {
namespace codec {

void THuffmanDecoder::Build(const std::uint8_t* lengths, unsigned count, bool allowIncomplete) {
  single_ = false;
  std::array<unsigned, kMaxCodeLength + 1> perLength{};
  unsigned used = 0;
  unsigned last = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (lengths[i] > kMaxCodeLength) Damaged("a Huffman code length over 16");
    if (lengths[i] != 0) {
      ++perLength[lengths[i]];
      ++used;
      last = i;
    }
  }
  table_.assign(std::size_t{1} << kFastBits, 0);
  if (used == 0) return;
  if (used == 1) {
    // A lone code of all zero bits; its sibling codes stay unknown.
    const unsigned length = lengths[last];
    const std::uint32_t entry = (static_cast<std::uint32_t>(length) << 16) | last;
    if (length <= kFastBits) {
      std::fill_n(table_.begin(), std::size_t{1} << (kFastBits - length), entry);
    } else {
      table_[0] = kLink | static_cast<std::uint32_t>(table_.size());
      table_.resize(table_.size() + (std::size_t{1} << (kMaxCodeLength - kFastBits)), 0);
      std::fill_n(table_.begin() + (std::size_t{1} << kFastBits),
                  std::size_t{1} << (kMaxCodeLength - length), entry);
    }
    return;
  }
  std::uint32_t space = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    space += perLength[length] << (kMaxCodeLength - length);
  }
  if (space > (1u << kMaxCodeLength) || (space < (1u << kMaxCodeLength) && !allowIncomplete)) {
    Damaged("a Huffman table that is not a complete prefix code");
  }

  // Canonical order: by length, then symbol.
  std::array<std::uint32_t, kMaxCodeLength + 2> next{};
  std::uint32_t code = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    next[length] = code;
    code = (code + perLength[length]) << 1;
  }
  const unsigned sub = kMaxCodeLength - kFastBits;
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;
    const std::uint32_t value = next[length]++;
    const std::uint32_t entry = (static_cast<std::uint32_t>(length) << 16) | symbol;
    if (length <= kFastBits) {
      const std::size_t first = static_cast<std::size_t>(value) << (kFastBits - length);
      std::fill_n(table_.begin() + static_cast<std::ptrdiff_t>(first), std::size_t{1} << (kFastBits - length), entry);
      continue;
    }
    const std::uint32_t prefix = value >> (length - kFastBits);
    if ((table_[prefix] & kLink) == 0) {
      table_[prefix] = kLink | static_cast<std::uint32_t>(table_.size());
      table_.resize(table_.size() + (std::size_t{1} << sub), 0);
    }
    const std::size_t base = table_[prefix] & 0xFFFFu;
    const std::uint32_t low = value & ((1u << (length - kFastBits)) - 1u);
    const std::size_t first = base + (static_cast<std::size_t>(low) << (kMaxCodeLength - length));
    std::fill_n(table_.begin() + static_cast<std::ptrdiff_t>(first), std::size_t{1} << (kMaxCodeLength - length),
                entry);
  }
}

void THuffmanDecoder::BuildSingle(unsigned symbol) {
  single_ = true;
  symbol_ = symbol;
}

namespace {

// Symbols of non-zero frequency by frequency, then symbol; keys are unique,
// so the order is the one any sort by (frequency, symbol) gives. Few keys go
// by insertion, more by bytes of the frequency, each pass stable.
unsigned SortedSymbols(const std::uint32_t* freqs, unsigned count, std::uint32_t* symbols, std::uint32_t* spare) {
  unsigned n = 0;
  std::uint32_t most = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (freqs[i] == 0) continue;
    symbols[n++] = i;
    most = std::max(most, freqs[i]);
  }
  if (n <= 32) {
    for (unsigned i = 1; i < n; ++i) {
      const std::uint32_t s = symbols[i];
      const std::uint32_t f = freqs[s];
      unsigned j = i;
      for (; j > 0 && freqs[symbols[j - 1]] > f; --j) symbols[j] = symbols[j - 1];
      symbols[j] = s;
    }
    return n;
  }
  std::uint32_t* from = symbols;
  std::uint32_t* to = spare;
  for (unsigned shift = 0; shift < 32 && (most >> shift) != 0; shift += 8) {
    std::array<std::uint32_t, 257> start{};
    for (unsigned i = 0; i < n; ++i) ++start[((freqs[from[i]] >> shift) & 0xFFu) + 1];
    for (unsigned d = 1; d < 257; ++d) start[d] += start[d - 1];
    for (unsigned i = 0; i < n; ++i) to[start[(freqs[from[i]] >> shift) & 0xFFu]++] = from[i];
    std::swap(from, to);
  }
  if (from != symbols) std::copy(from, from + n, symbols);
  return n;
}

}  // namespace

void CodeLengths(const std::uint32_t* freqs, unsigned count, unsigned limit, std::uint8_t* lengths) {
  std::fill(lengths, lengths + count, std::uint8_t{0});
  // Work space on the stack for the tables of this format, which are called
  // for often; 2n - 1 nodes of weight, parent and depth, and the symbols.
  constexpr unsigned kOnStack = 512;
  std::uint64_t weightStack[2 * kOnStack];
  std::uint32_t wordStack[5 * kOnStack];
  std::vector<std::uint64_t> weightHeap;
  std::vector<std::uint32_t> wordHeap;
  std::uint64_t* weight = weightStack;
  std::uint32_t* words = wordStack;
  if (count > kOnStack) {
    weightHeap.resize(2 * std::size_t{count});
    wordHeap.resize(5 * std::size_t{count});
    weight = weightHeap.data();
    words = wordHeap.data();
  }
  std::uint32_t* symbols = words;
  std::uint32_t* parent = words + count;   // 2n - 1, the sort's spare room first
  std::uint32_t* depth = words + 3 * count;  // 2n - 1
  const unsigned n = SortedSymbols(freqs, count, symbols, parent);
  if (n < 2) return;

  // Huffman's merging with two queues over the sorted leaves: nodes are
  // leaves 0..n-1 and inner nodes n..2n-2, parent[] links them upward.
  for (unsigned i = 0; i < n; ++i) weight[i] = freqs[symbols[i]];
  unsigned leaf = 0;
  unsigned inner = n;
  for (unsigned made = n; made < 2 * n - 1; ++made) {
    unsigned pick[2];
    for (unsigned& p : pick) {
      if (leaf < n && (inner >= made || weight[leaf] <= weight[inner])) {
        p = leaf++;
      } else {
        p = inner++;
      }
    }
    weight[made] = weight[pick[0]] + weight[pick[1]];
    parent[pick[0]] = made;
    parent[pick[1]] = made;
  }
  // Depths from the root down; inner nodes were made in order, so a
  // parent's index is above its children's.
  depth[2 * n - 2] = 0;
  for (unsigned i = 2 * n - 2; i-- > 0;) depth[i] = depth[parent[i]] + 1;

  // Counts per length, the longest folded into the limit, then the Kraft sum
  // brought back to exactly one by lengthening the shortest codes that can go.
  std::vector<unsigned> perLengthHeap;
  std::array<unsigned, kMaxCodeLength + 1> perLengthStack{};
  unsigned* perLength = perLengthStack.data();
  if (limit > kMaxCodeLength) {
    perLengthHeap.assign(limit + 1, 0);
    perLength = perLengthHeap.data();
  }
  for (unsigned i = 0; i < n; ++i) ++perLength[std::min(depth[i], limit)];
  std::uint64_t kraft = 0;
  for (unsigned l = 1; l <= limit; ++l) kraft += static_cast<std::uint64_t>(perLength[l]) << (limit - l);
  while (kraft > (std::uint64_t{1} << limit)) {
    // Take one code of the limit's length away, and move a code one level down
    // to give it room: net one unit of the limit less each time.
    unsigned l = limit - 1;
    while (perLength[l] == 0) --l;
    --perLength[l];
    perLength[l + 1] += 2;
    --perLength[limit];
    kraft -= 1;
  }
  // The longest codes to the rarest symbols.
  unsigned at = 0;
  for (unsigned l = limit; l >= 1; --l) {
    for (unsigned k = 0; k < perLength[l]; ++k) lengths[symbols[at++]] = static_cast<std::uint8_t>(l);
  }
}

std::vector<std::uint8_t> CodeLengths(const std::uint32_t* freqs, unsigned count, unsigned limit) {
  std::vector<std::uint8_t> lengths(count);
  CodeLengths(freqs, count, limit, lengths.data());
  return lengths;
}

std::vector<std::uint16_t> CanonicalCodes(const std::uint8_t* lengths, unsigned count) {
  std::array<std::uint32_t, kMaxCodeLength + 2> perLength{};
  for (unsigned i = 0; i < count; ++i) ++perLength[lengths[i]];
  perLength[0] = 0;
  std::array<std::uint32_t, kMaxCodeLength + 2> next{};
  std::uint32_t code = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    next[length] = code;
    code = (code + perLength[length]) << 1;
  }
  std::vector<std::uint16_t> codes(count, 0);
  for (unsigned i = 0; i < count; ++i) {
    if (lengths[i] != 0) codes[i] = static_cast<std::uint16_t>(next[lengths[i]]++);
  }
  return codes;
}

}  // namespace codec
}  // namespace lzhdat
