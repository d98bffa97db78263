// The -lh5- encoder: LZSS over an 8 KiB window by hash chains with lazy
// matching, then static Huffman blocks whose boundaries and form are chosen
// by their exact cost in bits.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codec/bit_writer.h"
#include "codec/codec.h"
#include "codec/huffman.h"

namespace lzhdat {
namespace codec {
namespace {

constexpr unsigned kWindowBits = 13;
constexpr std::uint32_t kWindow = 1u << kWindowBits;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 256;
constexpr unsigned kLiteralCodes = 510;
constexpr unsigned kPositionCodes = 14;
constexpr unsigned kPositionBits = 4;
constexpr unsigned kPreCodes = 19;
constexpr unsigned kPreCodeBits = 5;
constexpr unsigned kLiteralBits = 9;
constexpr std::uint32_t kMaxBlockSymbols = 65535;

// The match finder's buffer: the window behind, a chunk to encode and the
// longest match ahead. It slides by a chunk, a multiple of the chain ring.
constexpr std::uint32_t kChunk = 1u << 16;
constexpr std::uint32_t kBufferSize = kChunk + kWindow + kMaxMatch + 1;
constexpr unsigned kHashBits = 15;
constexpr std::uint32_t kChainMask = (1u << 16) - 1;

// How hard the search tries.
constexpr unsigned kChainDepth = 48;
constexpr unsigned kNiceLength = 128;
constexpr unsigned kLazyBelow = 32;
// A 3-byte match this far back costs more than its literals.
constexpr std::uint32_t kFarForThree = 4096;

// Block boundaries are looked at every this many symbols; a block holds the
// source bytes of its symbols up to this much, for the literal-only form.
constexpr std::uint32_t kSplitStep = 4096;
constexpr std::uint32_t kMaxBlockBytes = 1u << 18;

unsigned PositionCode(std::uint32_t d) {
  unsigned p = 0;
  while (d != 0) {
    ++p;
    d >>= 1;
  }
  return p;
}

unsigned PlainLengthBits(unsigned length) { return length < 7 ? 3 : length - 3; }

// A symbol: literal or length code in the low 9 bits, distance - 1 above.
using TItem = std::uint32_t;

struct TFrequencies {
  std::array<std::uint32_t, kLiteralCodes> literal{};
  std::array<std::uint32_t, kPositionCodes> position{};
  std::uint32_t symbols = 0;
  std::uint32_t bytes = 0;

  void Add(const TFrequencies& other) {
    for (unsigned i = 0; i < kLiteralCodes; ++i) literal[i] += other.literal[i];
    for (unsigned i = 0; i < kPositionCodes; ++i) position[i] += other.position[i];
    symbols += other.symbols;
    bytes += other.bytes;
  }
};

// The three tables of one block, and what the block costs in bits.
struct TBlockPlan {
  std::vector<std::uint8_t> literalLengths;
  std::vector<std::uint8_t> positionLengths;
  std::vector<std::uint8_t> preLengths;
  std::vector<std::uint32_t> preFreqs;
  int literalSingle = -1;  // the symbol of the one-symbol form, else -1
  int positionSingle = -1;
  int preSingle = -1;
  unsigned literalCount = 0;  // lengths written, trailing zeros cut
  unsigned positionCount = 0;
  unsigned preCount = 0;
  std::uint64_t bits = 0;
};

// The pre-code symbols of the literal code's lengths: zero runs as 0 (one),
// 1 (3 to 18, 4 bits), 2 (20 and up, 9 bits); a length l as l + 2.
template <typename F>
void ForEachPreSymbol(const std::vector<std::uint8_t>& lengths, unsigned count, F&& emit) {
  unsigned i = 0;
  while (i < count) {
    if (lengths[i] != 0) {
      emit(lengths[i] + 2u, 0u, 0u);
      ++i;
      continue;
    }
    unsigned run = 0;
    while (i + run < count && lengths[i + run] == 0) ++run;
    i += run;
    if (run <= 2) {
      for (unsigned k = 0; k < run; ++k) emit(0u, 0u, 0u);
    } else if (run <= 18) {
      emit(1u, run - 3, 4u);
    } else if (run == 19) {
      emit(0u, 0u, 0u);
      emit(1u, 15u, 4u);
    } else {
      emit(2u, run - 20, kLiteralBits);
    }
  }
}

unsigned TrimmedCount(const std::vector<std::uint8_t>& lengths) {
  unsigned n = static_cast<unsigned>(lengths.size());
  while (n > 0 && lengths[n - 1] == 0) --n;
  return n;
}

int SingleSymbol(const std::uint32_t* freqs, unsigned count) {
  int found = -1;
  for (unsigned i = 0; i < count; ++i) {
    if (freqs[i] == 0) continue;
    if (found >= 0) return -2;
    found = static_cast<int>(i);
  }
  return found;
}

// Bits of a plain table (pre-code or position code) as written.
std::uint64_t PlainTableBits(const std::vector<std::uint8_t>& lengths, unsigned count, unsigned countBits,
                             bool special) {
  std::uint64_t bits = countBits;
  unsigned i = 0;
  while (i < count) {
    bits += PlainLengthBits(lengths[i++]);
    if (special && i == 3) {
      bits += 2;
      while (i < count && i < 6 && lengths[i] == 0) ++i;
    }
  }
  return bits;
}

TBlockPlan Plan(const TFrequencies& f) {
  TBlockPlan plan;
  plan.bits = 16;
  const int literalSingle = SingleSymbol(f.literal.data(), kLiteralCodes);
  if (literalSingle != -2) {
    plan.literalSingle = std::max(literalSingle, 0);
    plan.bits += 2 * kPreCodeBits + 2 * kLiteralBits;
  } else {
    plan.literalLengths = CodeLengths(f.literal.data(), kLiteralCodes, kMaxCodeLength);
    plan.literalCount = TrimmedCount(plan.literalLengths);
    plan.preFreqs.assign(kPreCodes, 0);
    std::uint64_t extra = 0;
    ForEachPreSymbol(plan.literalLengths, plan.literalCount, [&](unsigned symbol, unsigned, unsigned bits) {
      ++plan.preFreqs[symbol];
      extra += bits;
    });
    const int preSingle = SingleSymbol(plan.preFreqs.data(), kPreCodes);
    plan.bits += kLiteralBits + extra;
    if (preSingle >= 0) {
      plan.preSingle = preSingle;
      plan.bits += 2 * kPreCodeBits;
    } else {
      plan.preLengths = CodeLengths(plan.preFreqs.data(), kPreCodes, kMaxCodeLength);
      plan.preCount = TrimmedCount(plan.preLengths);
      plan.bits += PlainTableBits(plan.preLengths, plan.preCount, kPreCodeBits, true);
      for (unsigned s = 0; s < kPreCodes; ++s) plan.bits += std::uint64_t{plan.preFreqs[s]} * plan.preLengths[s];
    }
    for (unsigned s = 0; s < kLiteralCodes; ++s) plan.bits += std::uint64_t{f.literal[s]} * plan.literalLengths[s];
  }
  const int positionSingle = SingleSymbol(f.position.data(), kPositionCodes);
  if (positionSingle != -2) {
    plan.positionSingle = std::max(positionSingle, 0);
    plan.bits += 2 * kPositionBits;
  } else {
    plan.positionLengths = CodeLengths(f.position.data(), kPositionCodes, kMaxCodeLength);
    plan.positionCount = TrimmedCount(plan.positionLengths);
    plan.bits += PlainTableBits(plan.positionLengths, plan.positionCount, kPositionBits, false);
    for (unsigned s = 0; s < kPositionCodes; ++s) plan.bits += std::uint64_t{f.position[s]} * plan.positionLengths[s];
  }
  for (unsigned p = 2; p < kPositionCodes; ++p) plan.bits += std::uint64_t{f.position[p]} * (p - 1);
  return plan;
}

// The literal-only form: every byte a literal of an 8-bit code.
constexpr std::uint64_t kLiteralOnlyHeaderBits = 16 + 2 * kPreCodeBits + kLiteralBits + 2 * kPositionBits;

std::uint64_t LiteralOnlyBits(std::uint64_t bytes) {
  const std::uint64_t blocks = (bytes + kMaxBlockSymbols - 1) / kMaxBlockSymbols;
  return blocks * kLiteralOnlyHeaderBits + 8 * bytes;
}

}  // namespace

struct TLh5Encoder::TState {
  explicit TState(TByteSink& out) : bits(out), buffer(kBufferSize), heads(1u << kHashBits, 0), chain(kChainMask + 1, 0) {
    items.reserve(kMaxBlockSymbols);
    blockBytes.reserve(kMaxBlockBytes + kMaxMatch);
  }

  TBitWriter bits;
  std::uint64_t originalSize = 0;
  std::uint16_t crc = 0;
  bool finished = false;

  // The match finder. Positions in heads and chain are buffer indexes + 1,
  // 0 for none.
  std::vector<std::uint8_t> buffer;
  std::uint32_t filled = 0;
  std::uint32_t pos = 0;
  std::uint32_t inserted = 0;  // positions below this are in the chains
  std::vector<std::uint32_t> heads;
  std::vector<std::uint32_t> chain;
  // A match found ahead by the lazy step, for the next position.
  bool haveNext = false;
  std::uint32_t nextLength = 0;
  std::uint32_t nextDistance = 0;

  // The block being gathered: its symbols, their source bytes, their
  // frequencies up to the last look at a boundary, and since.
  std::vector<TItem> items;
  std::vector<std::uint8_t> blockBytes;
  TFrequencies block;
  TFrequencies step;

  std::uint32_t Hash(std::uint32_t at) const {
    const std::uint32_t v = (std::uint32_t{buffer[at]} << 16) | (std::uint32_t{buffer[at + 1]} << 8) | buffer[at + 2];
    return (v * 0x9E3779B1u) >> (32 - kHashBits);
  }

  void Insert(std::uint32_t at) {
    const std::uint32_t h = Hash(at);
    chain[at & kChainMask] = heads[h];
    heads[h] = at + 1;
  }

  void InsertUpTo(std::uint32_t end) {
    // A hash needs three bytes.
    const std::uint32_t limit = std::min(end, filled >= 2 ? filled - 2 : 0u);
    for (; inserted < limit; ++inserted) Insert(inserted);
    if (inserted < end) inserted = end;
  }

  // The longest match at at, within the window and the bytes held.
  void FindMatch(std::uint32_t at, std::uint32_t& length, std::uint32_t& distance) const {
    length = 0;
    distance = 0;
    const std::uint32_t avail = std::min<std::uint32_t>(kMaxMatch, filled - at);
    if (avail < kMinMatch) return;
    const std::uint8_t* here = buffer.data() + at;
    std::uint32_t best = kMinMatch - 1;
    std::uint32_t candidate = chain[at & kChainMask];
    for (unsigned depth = 0; candidate != 0 && depth < kChainDepth; ++depth) {
      const std::uint32_t from = candidate - 1;
      if (from >= at || at - from > kWindow) break;
      const std::uint8_t* there = buffer.data() + from;
      if (there[best] == here[best] && there[0] == here[0] && there[1] == here[1]) {
        std::uint32_t n = 2;
        while (n < avail && there[n] == here[n]) ++n;
        if (n > best && !(n == kMinMatch && at - from > kFarForThree)) {
          best = n;
          length = n;
          distance = at - from;
          if (n >= kNiceLength || n == avail) break;
        }
      }
      const std::uint32_t older = chain[from & kChainMask];
      if (older >= candidate) break;
      candidate = older;
    }
  }

  void AddLiteral(std::uint8_t byte) {
    items.push_back(byte);
    ++step.literal[byte];
    ++step.symbols;
    ++step.bytes;
    blockBytes.push_back(byte);
    AfterSymbol();
  }

  void AddMatch(std::uint32_t length, std::uint32_t distance, const std::uint8_t* source) {
    const std::uint32_t code = length - kMinMatch + 256;
    items.push_back(code | ((distance - 1) << 9));
    ++step.literal[code];
    ++step.position[PositionCode(distance - 1)];
    ++step.symbols;
    step.bytes += length;
    blockBytes.insert(blockBytes.end(), source, source + length);
    AfterSymbol();
  }

  void AfterSymbol() {
    const std::uint32_t symbols = block.symbols + step.symbols;
    const std::uint32_t bytes = block.bytes + step.bytes;
    if (symbols >= kMaxBlockSymbols || bytes >= kMaxBlockBytes) {
      block.Add(step);
      step = TFrequencies();
      EndBlock(static_cast<std::uint32_t>(items.size()), block.bytes);
      block = TFrequencies();
      return;
    }
    if (step.symbols < kSplitStep) return;
    if (block.symbols > 0) {
      // The step alone or joined to the block, whichever costs less.
      TFrequencies joined = block;
      joined.Add(step);
      const std::uint64_t apart = Plan(block).bits + Plan(step).bits;
      if (apart < Plan(joined).bits) {
        const std::uint32_t blockItems = block.symbols;
        const std::uint32_t blockByteCount = block.bytes;
        EndBlock(blockItems, blockByteCount);
        block = step;
        step = TFrequencies();
        return;
      }
    }
    block.Add(step);
    step = TFrequencies();
  }

  // Writes the first count items (their source bytes the first byteCount of
  // blockBytes) as one block, or as literal-only blocks when those cost less.
  void EndBlock(std::uint32_t count, std::uint32_t byteCount) {
    if (count == 0) return;
    TFrequencies freqs;
    for (std::uint32_t i = 0; i < count; ++i) {
      const TItem item = items[i];
      const unsigned code = item & 0x1FFu;
      ++freqs.literal[code];
      if (code >= 256) ++freqs.position[PositionCode(item >> 9)];
    }
    freqs.symbols = count;
    freqs.bytes = byteCount;
    const TBlockPlan plan = Plan(freqs);
    if (LiteralOnlyBits(byteCount) < plan.bits) {
      for (std::uint32_t at = 0; at < byteCount; at += kMaxBlockSymbols) {
        WriteLiteralOnly(blockBytes.data() + at, std::min(kMaxBlockSymbols, byteCount - at));
      }
    } else {
      WriteBlock(plan, count);
    }
    items.erase(items.begin(), items.begin() + count);
    blockBytes.erase(blockBytes.begin(), blockBytes.begin() + byteCount);
  }

  void WritePlainTable(const std::vector<std::uint8_t>& lengths, unsigned count, unsigned countBits, bool special) {
    bits.Write(count, countBits);
    unsigned i = 0;
    while (i < count) {
      const unsigned length = lengths[i++];
      if (length < 7) {
        bits.Write(length, 3);
      } else {
        // 7, then a 1 for each step above it, then a 0.
        bits.Write(7, 3);
        bits.Write(((1u << (length - 7)) - 1u) << 1, length - 6);
      }
      if (special && i == 3) {
        unsigned zeros = 0;
        while (i < count && i < 6 && lengths[i] == 0) {
          ++i;
          ++zeros;
        }
        bits.Write(zeros, 2);
      }
    }
  }

  void WriteBlock(const TBlockPlan& plan, std::uint32_t count) {
    bits.Write(count, 16);
    std::vector<std::uint16_t> literalCodes;
    if (plan.literalSingle >= 0) {
      bits.Write(0, kPreCodeBits);
      bits.Write(0, kPreCodeBits);
      bits.Write(0, kLiteralBits);
      bits.Write(static_cast<std::uint32_t>(plan.literalSingle), kLiteralBits);
    } else {
      std::vector<std::uint16_t> preCodes;
      if (plan.preSingle >= 0) {
        bits.Write(0, kPreCodeBits);
        bits.Write(static_cast<std::uint32_t>(plan.preSingle), kPreCodeBits);
      } else {
        WritePlainTable(plan.preLengths, plan.preCount, kPreCodeBits, true);
        preCodes = CanonicalCodes(plan.preLengths.data(), kPreCodes);
      }
      bits.Write(plan.literalCount, kLiteralBits);
      ForEachPreSymbol(plan.literalLengths, plan.literalCount, [&](unsigned symbol, unsigned extra, unsigned width) {
        if (plan.preSingle < 0) bits.Write(preCodes[symbol], plan.preLengths[symbol]);
        if (width != 0) bits.Write(extra, width);
      });
      literalCodes = CanonicalCodes(plan.literalLengths.data(), kLiteralCodes);
    }
    std::vector<std::uint16_t> positionCodes;
    if (plan.positionSingle >= 0) {
      bits.Write(0, kPositionBits);
      bits.Write(static_cast<std::uint32_t>(plan.positionSingle), kPositionBits);
    } else {
      WritePlainTable(plan.positionLengths, plan.positionCount, kPositionBits, false);
      positionCodes = CanonicalCodes(plan.positionLengths.data(), kPositionCodes);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const TItem item = items[i];
      const unsigned code = item & 0x1FFu;
      if (plan.literalSingle < 0) bits.Write(literalCodes[code], plan.literalLengths[code]);
      if (code < 256) continue;
      const std::uint32_t d = item >> 9;
      const unsigned p = PositionCode(d);
      if (plan.positionSingle < 0) bits.Write(positionCodes[p], plan.positionLengths[p]);
      if (p > 1) bits.Write(d, p - 1);
    }
  }

  void WriteLiteralOnly(const std::uint8_t* data, std::uint32_t count) {
    bits.Write(count, 16);
    // One pre-code symbol, 10 (length 8), for the 256 literals; no positions.
    bits.Write(0, kPreCodeBits);
    bits.Write(8 + 2, kPreCodeBits);
    bits.Write(256, kLiteralBits);
    bits.Write(0, kPositionBits);
    bits.Write(0, kPositionBits);
    for (std::uint32_t i = 0; i < count; ++i) bits.Write(data[i], 8);
  }

  // Encodes positions while a whole match and the lazy look fit ahead, or
  // to the end when final.
  void Encode(bool final) {
    const std::uint32_t keep = final ? 0 : kMaxMatch + 1;
    while (filled - pos > keep) {
      std::uint32_t length;
      std::uint32_t distance;
      if (haveNext) {
        length = nextLength;
        distance = nextDistance;
        haveNext = false;
      } else {
        InsertUpTo(pos + 1);
        FindMatch(pos, length, distance);
      }
      if (length >= kMinMatch && length < kLazyBelow && pos + 1 < filled) {
        InsertUpTo(pos + 2);
        std::uint32_t aheadLength;
        std::uint32_t aheadDistance;
        FindMatch(pos + 1, aheadLength, aheadDistance);
        if (aheadLength > length) {
          AddLiteral(buffer[pos]);
          ++pos;
          haveNext = true;
          nextLength = aheadLength;
          nextDistance = aheadDistance;
          continue;
        }
      }
      if (length < kMinMatch) {
        AddLiteral(buffer[pos]);
        ++pos;
        continue;
      }
      AddMatch(length, distance, buffer.data() + pos);
      pos += length;
      InsertUpTo(pos);
    }
  }

  void Slide() {
    std::memmove(buffer.data(), buffer.data() + kChunk, filled - kChunk);
    filled -= kChunk;
    pos -= kChunk;
    inserted -= kChunk;
    auto shift = [](std::uint32_t& v) { v = v > kChunk ? v - kChunk : 0; };
    for (std::uint32_t& v : heads) shift(v);
    for (std::uint32_t& v : chain) shift(v);
  }
};

TLh5Encoder::TLh5Encoder(TByteSink& out) : state_(new TState(out)) {}

TLh5Encoder::~TLh5Encoder() { delete state_; }

void TLh5Encoder::Write(const std::uint8_t* data, std::size_t count) {
  TState& s = *state_;
  s.originalSize += count;
  s.crc = UpdateCrc16(s.crc, data, count);
  while (count > 0) {
    if (s.filled == kBufferSize) {
      s.Encode(false);
      if (s.pos >= kChunk + kWindow) s.Slide();
    }
    const std::size_t take = std::min<std::size_t>(count, kBufferSize - s.filled);
    std::memcpy(s.buffer.data() + s.filled, data, take);
    s.filled += static_cast<std::uint32_t>(take);
    data += take;
    count -= take;
  }
}

void TLh5Encoder::Finish() {
  TState& s = *state_;
  if (s.finished) return;
  s.finished = true;
  s.Encode(true);
  s.block.Add(s.step);
  s.step = TFrequencies();
  s.EndBlock(static_cast<std::uint32_t>(s.items.size()), s.block.bytes);
  s.bits.Finish();
}

std::uint64_t TLh5Encoder::OriginalSize() const { return state_->originalSize; }

std::uint64_t TLh5Encoder::CompressedSize() const { return state_->bits.Written(); }

std::uint16_t TLh5Encoder::Crc() const { return state_->crc; }

}  // namespace codec
}  // namespace lzhdat
