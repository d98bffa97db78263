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

std::vector<std::uint8_t> CodeLengths(const std::uint32_t* freqs, unsigned count, unsigned limit) {
  std::vector<std::uint8_t> lengths(count, 0);
  // By frequency, then symbol: one key each, sorted as plain numbers.
  std::vector<std::uint64_t> keys;
  keys.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    if (freqs[i] != 0) keys.push_back((std::uint64_t{freqs[i]} << 32) | i);
  }
  if (keys.size() < 2) return lengths;
  std::sort(keys.begin(), keys.end());
  std::vector<unsigned> symbols(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) symbols[i] = static_cast<unsigned>(keys[i] & 0xFFFFFFFFu);

  // Huffman's merging with two queues over the sorted leaves: nodes are
  // leaves 0..n-1 and inner nodes n..2n-2, parent[] links them upward.
  const std::size_t n = symbols.size();
  std::vector<std::uint64_t> weight(2 * n - 1);
  std::vector<std::size_t> parent(2 * n - 1, 0);
  for (std::size_t i = 0; i < n; ++i) weight[i] = freqs[symbols[i]];
  std::size_t leaf = 0;
  std::size_t inner = n;
  for (std::size_t made = n; made < 2 * n - 1; ++made) {
    std::size_t pick[2];
    for (std::size_t& p : pick) {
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
  std::vector<unsigned> depth(2 * n - 1, 0);
  for (std::size_t i = 2 * n - 2; i-- > 0;) depth[i] = depth[parent[i]] + 1;

  // Counts per length, the longest folded into the limit, then the Kraft sum
  // brought back to exactly one by lengthening the shortest codes that can go.
  std::vector<unsigned> perLength(std::max<unsigned>(limit, 1) + 1, 0);
  for (std::size_t i = 0; i < n; ++i) ++perLength[std::min(depth[i], limit)];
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
  std::size_t at = 0;
  for (unsigned l = limit; l >= 1; --l) {
    for (unsigned k = 0; k < perLength[l]; ++k) lengths[symbols[at++]] = static_cast<std::uint8_t>(l);
  }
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
