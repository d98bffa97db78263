// The -lh5- encoder: LZSS over an 8 KiB window, then static Huffman blocks
// whose boundaries and form are chosen by their exact cost in bits. The fast
// effort finds matches by hash chains and parses lazily; the small one finds
// them in a binary tree of the window and parses at the least cost.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>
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
// The chains' links: each position's distance back to the previous one of
// its hash, in a ring twice the window, so a link within the window is never
// one a later position overwrote.
constexpr std::uint32_t kLinkMask = (1u << 14) - 1;

// How hard the search tries, by effort: chain steps (fast) or tree nodes
// (small) at each position, the length past which a match is taken as it
// is, its positions not searched, and how many symbols apart block
// boundaries are weighed.
struct TSearch {
  unsigned chainDepth;
  unsigned niceLength;
  std::uint32_t splitStep;
};
// Fast: 64 chain steps. Text of a small vocabulary, as a mod's scripts are,
// has long chains of three-byte matches: 32 steps made a packed mod 2.5 %
// larger, and 96 are slower than gzip -6 there.
constexpr TSearch kFastSearch{64, 128, 4096};
constexpr TSearch kSmallSearch{32, 256, 2048};
// Fast: matches below this length are weighed against the next two positions'.
constexpr unsigned kLazyBelow = 128;
// Fast: matches up to this length are weighed against their literals.
constexpr std::uint32_t kCheapBelow = 5;
// Fast: the searches ahead go this many times less deep.
constexpr unsigned kAheadShare = 2;
// Positions parsed together, and the candidates kept for each.
constexpr std::uint32_t kParseChunk = 1u << 15;
constexpr unsigned kMaxCandidates = 8;
// Parses of each chunk after the first, each on the costs the last one
// gives: a second gains 0.08 % for a sixth more time, and a third swings
// back as often as it gains.
constexpr unsigned kMoreParses = 1;
// ... on costs where the block so far counts this many times less.
constexpr std::uint32_t kBlockShare = 3;
// Costs are in 1/16 bit.
constexpr std::uint32_t kCostScale = 16;
// Symbols a block needs before its frequencies give the costs.
constexpr std::uint32_t kCostsFrom = 1024;

// libarchive fills its 64-bit bit buffer at each block's start and takes a
// failure to fill it for the stream's end: a block starts more than seven
// bytes before the stream's end.
constexpr unsigned kBlockStartAhead = 57;

// A block holds the source bytes of its symbols up to this much, for the
// literal-only form.
constexpr std::uint32_t kMaxBlockBytes = 1u << 18;

unsigned PositionCode(std::uint32_t d) {
#if defined(__GNUC__)
  return d == 0 ? 0 : 32 - static_cast<unsigned>(__builtin_clz(d));
#else
  unsigned p = 0;
  while (d != 0) {
    ++p;
    d >>= 1;
  }
  return p;
#endif
}

// How far two byte strings agree, up to limit, eight bytes at a time
// where the machine tells which byte differs first.
std::uint32_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit) {
  std::uint32_t n = 0;
  while (n + 8 <= limit) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && defined(__GNUC__)
      return n + static_cast<std::uint32_t>(__builtin_ctzll(x ^ y)) / 8;
#else
      break;
#endif
    }
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

unsigned PlainLengthBits(unsigned length) { return length < 7 ? 3 : length - 3; }

// A symbol: literal or length code in the low 9 bits, distance - 1 above.
using TItem = std::uint32_t;

struct TFrequencies {
  std::array<std::uint32_t, kLiteralCodes> literal{};
  std::array<std::uint32_t, kPositionCodes> position{};
  std::uint32_t symbols = 0;
  std::uint32_t bytes = 0;

  void Sub(const TFrequencies& other) {
    for (unsigned i = 0; i < kLiteralCodes; ++i) literal[i] -= other.literal[i];
    for (unsigned i = 0; i < kPositionCodes; ++i) position[i] -= other.position[i];
    symbols -= other.symbols;
    bytes -= other.bytes;
  }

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
  std::vector<std::uint32_t> preSymbols;  // the literal table as written, PreSymbol each
  int literalSingle = -1;  // the symbol of the one-symbol form, else -1
  int positionSingle = -1;
  int preSingle = -1;
  unsigned literalCount = 0;  // lengths written, trailing zeros cut
  unsigned positionCount = 0;
  unsigned preCount = 0;
  std::uint64_t bits = 0;
};

// A pre-code symbol with its extra bits.
constexpr std::uint32_t PreSymbol(unsigned symbol, unsigned extra, unsigned width) {
  return symbol | (width << 5) | (extra << 9);
}

// A pre-code symbol not in the pre-code yet is taken to cost this.
constexpr unsigned kUnusedPreBits = 6;

// The pre-code symbols of the literal code's lengths: a length l as l + 2,
// zero runs as 0 (one), 1 (3 to 18, 4 bits), 2 (20 and up, 9 bits). Without
// a pre-code, runs are cut the plain way; with one, the way it makes cheapest.
template <typename F>
void CutRuns(const std::vector<std::uint8_t>& lengths, unsigned count, const std::vector<std::uint8_t>* pre,
             F&& emit) {
  std::vector<std::uint32_t> pieces;
  // The cheapest cut of each run length, as the length of its last piece.
  std::vector<std::uint32_t> best;
  std::vector<std::uint16_t> last;
  auto bitsOf = [&](unsigned symbol) -> std::uint32_t {
    const unsigned l = (*pre)[symbol];
    return l != 0 ? l : kUnusedPreBits;
  };
  auto cutUpTo = [&](unsigned run) {
    if (best.empty()) {
      best.push_back(0);
      last.push_back(0);
    }
    for (unsigned r = static_cast<unsigned>(best.size()); r <= run; ++r) {
      std::uint32_t b = best[r - 1] + bitsOf(0);
      unsigned piece = 1;
      for (unsigned k = 3; k <= 18 && k <= r; ++k) {
        const std::uint32_t c = best[r - k] + bitsOf(1) + 4;
        if (c < b) {
          b = c;
          piece = k;
        }
      }
      for (unsigned k = 20; k <= r && k <= 20 + 511; ++k) {
        const std::uint32_t c = best[r - k] + bitsOf(2) + kLiteralBits;
        if (c < b) {
          b = c;
          piece = k;
        }
      }
      best.push_back(b);
      last.push_back(static_cast<std::uint16_t>(piece));
    }
  };
  unsigned i = 0;
  while (i < count) {
    if (lengths[i] != 0) {
      emit(PreSymbol(lengths[i] + 2u, 0, 0));
      ++i;
      continue;
    }
    unsigned run = 0;
    while (i + run < count && lengths[i + run] == 0) ++run;
    i += run;
    if (pre == nullptr) {
      if (run <= 2) {
        for (unsigned k = 0; k < run; ++k) emit(PreSymbol(0, 0, 0));
      } else if (run <= 18) {
        emit(PreSymbol(1, run - 3, 4));
      } else if (run == 19) {
        emit(PreSymbol(0, 0, 0));
        emit(PreSymbol(1, 15, 4));
      } else {
        emit(PreSymbol(2, run - 20, kLiteralBits));
      }
      continue;
    }
    cutUpTo(run);
    // Pieces from the run's end back, then written from its start.
    pieces.clear();
    for (unsigned r = run; r > 0; r -= last[r]) {
      const unsigned k = last[r];
      pieces.push_back(k == 1 ? PreSymbol(0, 0, 0) : k <= 18 ? PreSymbol(1, k - 3, 4) : PreSymbol(2, k - 20, kLiteralBits));
    }
    for (std::size_t k = pieces.size(); k-- > 0;) emit(pieces[k]);
  }
}

unsigned Longest(const std::vector<std::uint8_t>& lengths) {
  unsigned longest = 0;
  for (const std::uint8_t l : lengths) longest = std::max<unsigned>(longest, l);
  return longest;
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

// Code lengths (1 to limit, 0 for an unused symbol) of a complete code that
// cost least in all, a symbol of length l costing its frequency times l
// plus lengthBits[l] for its entry in the table. Symbols by falling
// frequency take rising lengths; level by level, each state is how many
// symbols have a code and how many codes of this length are still free.
// Needs two symbols used at least.
std::vector<std::uint8_t> CostedLengths(const std::uint32_t* freqs, unsigned count, const std::uint32_t* lengthBits,
                                        unsigned limit) {
  std::vector<std::uint8_t> lengths(count, 0);
  std::vector<std::uint64_t> keys;
  for (unsigned i = 0; i < count; ++i) {
    if (freqs[i] != 0) keys.push_back((std::uint64_t{~freqs[i]} << 32) | i);
  }
  const unsigned n = static_cast<unsigned>(keys.size());
  if (n < 2) return lengths;
  std::sort(keys.begin(), keys.end());
  // State (i, m), m free codes at most n - i: row i starts at i(2n + 3 - i)/2.
  auto at = [n](unsigned i, unsigned m) { return i * (2 * n + 3 - i) / 2 + m; };
  const unsigned states = at(n, 0) + 1;
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::vector<std::uint32_t> cur(states, kNone);
  std::vector<std::uint32_t> next(states);
  // Per level and state: whether the state's best placed a symbol.
  std::vector<std::uint64_t> placed((std::size_t{states} * (limit + 1) + 63) / 64, 0);
  auto mark = [&](unsigned d, unsigned s) {
    const std::size_t b = std::size_t{d} * states + s;
    placed[b / 64] |= std::uint64_t{1} << (b % 64);
  };
  auto marked = [&](unsigned d, unsigned s) {
    const std::size_t b = std::size_t{d} * states + s;
    return (placed[b / 64] >> (b % 64) & 1u) != 0;
  };
  // The most free codes row i reaches at this level (at most 2^d), -1 for
  // none: states beyond it are never read.
  std::vector<int> most(std::size_t{n} + 1, -1);
  cur[at(0, 0)] = kNone;
  cur[at(0, 1)] = kNone;
  cur[at(0, 2)] = 0;
  most[0] = 2;
  std::uint32_t bestEnd = kNone;
  unsigned bestLevel = 0;
  for (unsigned d = 1; d <= limit; ++d) {
    if (d > 1) {
      for (unsigned i = 0; i < n; ++i) {
        if (most[i] < 0) continue;
        const int reach = std::min<int>(2 * most[i], static_cast<int>(n - i));
        for (int m = 0; m <= reach; ++m) {
          next[at(i, static_cast<unsigned>(m))] = (m % 2 == 0 && m > 0) ? cur[at(i, static_cast<unsigned>(m / 2))] : kNone;
        }
        most[i] = reach;
      }
      most[n] = -1;
      cur.swap(next);
    }
    for (unsigned i = 0; i < n; ++i) {
      if (most[i] < 1) continue;
      if (most[i] - 1 > most[i + 1]) {
        for (int m = most[i + 1] + 1; m <= most[i] - 1; ++m) cur[at(i + 1, static_cast<unsigned>(m))] = kNone;
        most[i + 1] = most[i] - 1;
      }
      const std::uint32_t f = static_cast<std::uint32_t>(~(keys[i] >> 32));
      const std::uint32_t add = f * d + lengthBits[d];
      const unsigned top = static_cast<unsigned>(most[i]);
      for (unsigned m = 1; m <= top; ++m) {
        const std::uint32_t c = cur[at(i, m)];
        if (c == kNone) continue;
        std::uint32_t& to = cur[at(i + 1, m - 1)];
        if (c + add < to) {
          to = c + add;
          mark(d, at(i + 1, m - 1));
        }
      }
    }
    if (most[n] >= 0 && cur[at(n, 0)] < bestEnd) {
      bestEnd = cur[at(n, 0)];
      bestLevel = d;
    }
  }
  unsigned i = n;
  unsigned m = 0;
  for (unsigned d = bestLevel; i > 0;) {
    if (marked(d, at(i, m))) {
      --i;
      lengths[keys[i] & 0xFFFFFFFFu] = static_cast<std::uint8_t>(d);
      ++m;
    } else {
      --d;
      m /= 2;
    }
  }
  return lengths;
}

// Lengths of a plain table: the cheapest for the table's data and its own bits.
std::vector<std::uint8_t> PlainTableLengths(const std::uint32_t* freqs, unsigned count) {
  std::uint32_t lengthBits[kMaxCodeLength + 1];
  for (unsigned l = 0; l <= kMaxCodeLength; ++l) lengthBits[l] = PlainLengthBits(l);
  return CostedLengths(freqs, count, lengthBits, kMaxCodeLength);
}

// Gives a table of fewer than two codes phantom codes of the lowest unused
// symbols.
void AtLeastTwoCodes(std::uint32_t* freqs, unsigned count) {
  unsigned used = 0;
  for (unsigned i = 0; i < count; ++i) used += freqs[i] != 0 ? 1 : 0;
  for (unsigned i = 0; i < count && used < 2; ++i) {
    if (freqs[i] == 0) {
      freqs[i] = 1;
      ++used;
    }
  }
}

// Tables kept clear of the one-code forms, which cost least but give codes
// of no bits and short blocks, which some readers cannot end a stream with.
enum TTables : unsigned {
  kSmallestTables = 0,
  kTwoLiteralCodes = 1,  // and two pre-codes
  kTwoPositionCodes = 2,
  kFullPreCodes = 4,  // pre-codes two at least and written to the last symbol
};

// The literal table's part of a block, its lengths given: fills the
// pre-code (searched, else the Huffman one), runs cut by cutBy's pre-code
// (none: plainly), the pre-code symbols kept for writing or not; returns
// its bits with the literal codes' data.
std::uint64_t PlanLiteralTable(TBlockPlan& plan, const TFrequencies& f, unsigned tables,
                               const std::vector<std::uint8_t>* cutBy, bool search, bool keep) {
  plan.literalCount = TrimmedCount(plan.literalLengths);
  std::uint32_t preFreqs[kPreCodes] = {};
  std::uint64_t bits = kLiteralBits;
  plan.preSymbols.clear();
  if (keep) plan.preSymbols.reserve(plan.literalCount);
  CutRuns(plan.literalLengths, plan.literalCount, cutBy, [&](std::uint32_t s) {
    ++preFreqs[s & 31u];
    bits += (s >> 5) & 15u;
    if (keep) plan.preSymbols.push_back(s);
  });
  if ((tables & kFullPreCodes) != 0 && preFreqs[kPreCodes - 1] == 0) preFreqs[kPreCodes - 1] = 1;
  if ((tables & (kTwoLiteralCodes | kFullPreCodes)) != 0) AtLeastTwoCodes(preFreqs, kPreCodes);
  const int preSingle = SingleSymbol(preFreqs, kPreCodes);
  plan.preSingle = -1;
  plan.preLengths.clear();
  plan.preCount = 0;
  if (preSingle >= 0) {
    plan.preSingle = preSingle;
    bits += 2 * kPreCodeBits;
  } else {
    plan.preLengths = search ? PlainTableLengths(preFreqs, kPreCodes) : CodeLengths(preFreqs, kPreCodes, kMaxCodeLength);
    plan.preCount = TrimmedCount(plan.preLengths);
    bits += PlainTableBits(plan.preLengths, plan.preCount, kPreCodeBits, true);
    for (unsigned s = 0; s < kPreCodes; ++s) bits += std::uint64_t{preFreqs[s]} * plan.preLengths[s];
  }
  for (unsigned s = 0; s < kLiteralCodes; ++s) bits += std::uint64_t{f.literal[s]} * plan.literalLengths[s];
  return bits;
}

// Rounds of literal lengths chosen by the last pre-code's prices.
constexpr unsigned kTableRounds = 2;

// Searched: the tables' lengths priced by their own entries too, and the
// zero runs cut by the pre-code, at a search each that grows with the
// square of the codes used; else the Huffman lengths. Not kept: only the
// bits, the tables not for writing.
TBlockPlan Plan(const TFrequencies& given, unsigned tables = kSmallestTables, bool search = false,
                bool keep = true) {
  TBlockPlan plan;
  plan.bits = 16;
  TFrequencies f = given;
  if ((tables & kTwoLiteralCodes) != 0) AtLeastTwoCodes(f.literal.data(), kLiteralCodes);
  if ((tables & kTwoPositionCodes) != 0) AtLeastTwoCodes(f.position.data(), kPositionCodes);
  const int literalSingle = SingleSymbol(f.literal.data(), kLiteralCodes);
  if (literalSingle != -2) {
    plan.literalSingle = std::max(literalSingle, 0);
    plan.bits += 2 * kPreCodeBits + 2 * kLiteralBits;
  } else {
    // The Huffman lengths with runs cut plainly, then again by the
    // pre-code that gives; then lengths priced by the pre-code, each
    // kept while it costs less.
    plan.literalLengths = CodeLengths(f.literal.data(), kLiteralCodes, kMaxCodeLength);
    std::uint64_t best = PlanLiteralTable(plan, f, tables, nullptr, search, keep);
    TBlockPlan trial;
    if (search) trial = plan;
    for (unsigned round = 0; search && round <= kTableRounds; ++round) {
      if (round > 0) {
        std::uint32_t lengthBits[kMaxCodeLength + 1] = {};
        for (unsigned l = 1; l <= kMaxCodeLength; ++l) {
          const unsigned b = plan.preSingle >= 0 ? (plan.preSingle == static_cast<int>(l) + 2 ? 0 : kUnusedPreBits)
                                                 : plan.preLengths[l + 2];
          lengthBits[l] = b != 0 || plan.preSingle >= 0 ? b : kUnusedPreBits;
        }
        trial.literalLengths = CostedLengths(f.literal.data(), kLiteralCodes, lengthBits, kMaxCodeLength);
      }
      const std::vector<std::uint8_t> by = plan.preSingle >= 0 ? std::vector<std::uint8_t>(kPreCodes, 0) : plan.preLengths;
      const std::uint64_t b = PlanLiteralTable(trial, f, tables, &by, true, keep);
      if (b < best) {
        best = b;
        plan = trial;
      } else if (round > 0) {
        break;
      }
      trial = plan;
    }
    plan.bits += best;
  }
  const int positionSingle = SingleSymbol(f.position.data(), kPositionCodes);
  if (positionSingle != -2) {
    plan.positionSingle = std::max(positionSingle, 0);
    plan.bits += 2 * kPositionBits;
  } else {
    plan.positionLengths = search ? PlainTableLengths(f.position.data(), kPositionCodes)
                                  : CodeLengths(f.position.data(), kPositionCodes, kMaxCodeLength);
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

// What a block costs in the cheaper of its two forms.
std::uint64_t Cost(const TFrequencies& f) {
  return std::min(Plan(f, kSmallestTables, false, false).bits, LiteralOnlyBits(f.bytes));
}

}  // namespace

struct TLh5Encoder::TState {
  TState(TByteSink& out, TLh5Effort e)
      : bits(out),
        effort(e),
        searchTables(e == TLh5Effort::kSmall),
        search(e == TLh5Effort::kFast ? kFastSearch : kSmallSearch),
        buffer(kBufferSize + 8),  // bytes past the end for Hash's loads ahead
        heads(1u << kHashBits, 0),
        chain(kLinkMask + 1, 0) {
    items.reserve(kMaxBlockSymbols);
    blockBytes.reserve(kMaxBlockBytes + kMaxMatch);
    // The parse's arrays only where it runs: fresh pages cost a fault each,
    // and a member may be small.
    if (effort == TLh5Effort::kSmall) {
      smaller.assign(kLinkMask + 1, 0);
      larger.assign(kLinkMask + 1, 0);
      firstCandidate.resize(kParseChunk + 1);
      candidateLength.reserve(kParseChunk * 2);
      candidateDistance.reserve(kParseChunk * 2);
      cost.resize(kParseChunk + 1);
      choiceLength.resize(kParseChunk);
      choiceDistance.resize(kParseChunk);
    }
    SetFirstCosts();
  }

  TBitWriter bits;
  TLh5Effort effort;
  bool searchTables;  // Plan's, for the blocks written
  TSearch search;
  std::uint64_t originalSize = 0;
  std::uint16_t crc = 0;
  bool finished = false;

  // The match finder. Positions in heads are buffer indexes + 1, 0 for
  // none; links in chain are distances, 0 for none.
  std::vector<std::uint8_t> buffer;
  std::uint32_t filled = 0;
  std::uint32_t pos = 0;
  std::uint32_t inserted = 0;  // positions below this are in the chains
  std::vector<std::uint32_t> heads;
  std::vector<std::uint16_t> chain;
  // Small: a binary tree of the window's positions under each hash of three
  // bytes, ordered by the bytes that follow; children are buffer indexes + 1,
  // 0 for none, in a ring twice the window so a live node is never reused.
  std::vector<std::uint32_t> smaller;
  std::vector<std::uint32_t> larger;
  // The parse of one chunk: each position's candidate matches (longer
  // ones further back), then its cheapest way to the chunk's end.
  std::vector<std::uint32_t> firstCandidate;
  std::vector<std::uint16_t> candidateLength;
  std::vector<std::uint16_t> candidateDistance;
  std::vector<std::uint32_t> cost;
  std::vector<std::uint16_t> choiceLength;
  std::vector<std::uint16_t> choiceDistance;
  std::uint32_t carriedDistance = 0;  // the last position's longest match's, 0 for none
  std::array<std::uint32_t, kLiteralCodes> literalCost{};
  std::array<std::uint32_t, kPositionCodes> positionCost{};
  std::uint32_t symbolsToCosts = kCostsFrom;  // fast: symbols until the costs are refreshed

  // The block being gathered: its symbols, their source bytes, their
  // frequencies up to the last look at a boundary, and since.
  std::vector<TItem> items;
  std::vector<std::uint8_t> blockBytes;
  TFrequencies block;
  TFrequencies step;
  std::uint64_t blockCost = 0;  // Cost(block) when known, from the last look at a boundary
  TBlockPlan blockPlan;         // and Plan(block), for its end
  bool blockCostKnown = false;

  std::uint32_t Hash(std::uint32_t at) const {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && defined(__GNUC__)
    // The same three bytes, first highest, by one load.
    std::uint32_t x;
    std::memcpy(&x, buffer.data() + at, 4);
    const std::uint32_t v = __builtin_bswap32(x) >> 8;
#else
    const std::uint32_t v = (std::uint32_t{buffer[at]} << 16) | (std::uint32_t{buffer[at + 1]} << 8) | buffer[at + 2];
#endif
    return (v * 0x9E3779B1u) >> (32 - kHashBits);
  }

  void Insert(std::uint32_t at) {
#if defined(__GNUC__)
    // The head two positions on, a likely miss, on its way meanwhile.
    __builtin_prefetch(&heads[Hash(at + 2)]);
#endif
    const std::uint32_t h = Hash(at);
    const std::uint32_t head = heads[h];
    const std::uint32_t back = head == 0 ? 0 : at + 1 - head;
    chain[at & kLinkMask] = static_cast<std::uint16_t>(back <= kWindow ? back : 0);
    heads[h] = at + 1;
  }

  void InsertUpTo(std::uint32_t end) {
    // A hash needs three bytes.
    const std::uint32_t limit = std::min(end, filled >= 2 ? filled - 2 : 0u);
    for (; inserted < limit; ++inserted) Insert(inserted);
    if (inserted < end) inserted = end;
  }

  // Puts at into its tree and, when record, keeps the matches met on the
  // way down of rising length (the tree's nearer nodes first, so each about
  // the nearest of its length), up to limit bytes long; returns the longest.
  // Each comparison starts past what both sides' bounds already share.
  std::uint32_t TreeStep(std::uint32_t at, std::uint32_t limit, bool record) {
    const std::uint32_t ahead = std::min<std::uint32_t>(kMaxMatch, filled - at);
    inserted = at + 1;
    if (ahead < kMinMatch) return 0;
    const std::uint32_t avail = std::min(ahead, limit);
    const std::uint8_t* here = buffer.data() + at;
    const std::uint32_t h = Hash(at);
    std::uint32_t node = heads[h];
    heads[h] = at + 1;
    std::uint32_t* toSmaller = &smaller[at & kLinkMask];
    std::uint32_t* toLarger = &larger[at & kLinkMask];
    std::uint32_t sharedSmaller = 0;
    std::uint32_t sharedLarger = 0;
    std::uint32_t best = kMinMatch - 1;
    unsigned kept = 0;
    for (unsigned depth = search.chainDepth;; --depth) {
      if (node == 0 || at + 1 - node > kWindow || depth == 0) {
        *toSmaller = 0;
        *toLarger = 0;
        break;
      }
      const std::uint32_t from = node - 1;
      const std::uint8_t* there = buffer.data() + from;
      std::uint32_t n = std::min(sharedSmaller, sharedLarger);
      n += MatchLength(there + n, here + n, ahead - n);
      if (record && n > best && best < avail) {
        best = n;
        const std::uint32_t length = std::min(n, avail);
        if (length >= kMinMatch) {
          if (kept == kMaxCandidates) {
            candidateLength.back() = static_cast<std::uint16_t>(length);
            candidateDistance.back() = static_cast<std::uint16_t>(at - from);
          } else {
            candidateLength.push_back(static_cast<std::uint16_t>(length));
            candidateDistance.push_back(static_cast<std::uint16_t>(at - from));
            ++kept;
          }
        }
      }
      if (n == ahead) {
        // The same bytes as far as matches go: at takes the node's place.
        *toSmaller = smaller[from & kLinkMask];
        *toLarger = larger[from & kLinkMask];
        break;
      }
      if (there[n] < here[n]) {
        *toSmaller = node;
        toSmaller = &larger[from & kLinkMask];
        node = *toSmaller;
        sharedSmaller = n;
      } else {
        *toLarger = node;
        toLarger = &smaller[from & kLinkMask];
        node = *toLarger;
        sharedLarger = n;
      }
    }
    return kept == 0 ? 0 : std::min(best, avail);
  }

  // Costs of every symbol from frequencies, each seen once more so that no
  // symbol is free or impossible.
  void SetCosts(const TFrequencies& f) {
    std::array<std::uint32_t, kLiteralCodes> literal;
    std::array<std::uint32_t, kPositionCodes> position;
    for (unsigned i = 0; i < kLiteralCodes; ++i) literal[i] = f.literal[i] * 2 + 1;
    for (unsigned i = 0; i < kPositionCodes; ++i) position[i] = f.position[i] * 2 + 1;
    // The least-cost parse prices by each symbol's share, in fractions of a
    // bit: it weighs paths finer than whole code lengths do. The lazy parse
    // does no better on them.
    if (effort == TLh5Effort::kSmall) {
      auto fractional = [](const std::uint32_t* freqs, unsigned count, std::uint32_t* out) {
        double total = 0;
        for (unsigned i = 0; i < count; ++i) total += freqs[i];
        for (unsigned i = 0; i < count; ++i) {
          const double b = std::log2(total / freqs[i]);
          out[i] = static_cast<std::uint32_t>(std::min(b, double(kMaxCodeLength)) * kCostScale + 0.5);
        }
      };
      fractional(literal.data(), kLiteralCodes, literalCost.data());
      fractional(position.data(), kPositionCodes, positionCost.data());
      for (unsigned i = 2; i < kPositionCodes; ++i) positionCost[i] += (i - 1) * kCostScale;
      return;
    }
    std::array<std::uint8_t, kLiteralCodes> l;
    std::array<std::uint8_t, kPositionCodes> p;
    CodeLengths(literal.data(), kLiteralCodes, kMaxCodeLength, l.data());
    CodeLengths(position.data(), kPositionCodes, kMaxCodeLength, p.data());
    for (unsigned i = 0; i < kLiteralCodes; ++i) literalCost[i] = l[i] * kCostScale;
    for (unsigned i = 0; i < kPositionCodes; ++i) positionCost[i] = (p[i] + (i > 1 ? i - 1 : 0)) * kCostScale;
  }

  // Before any statistics: literals about 8 bits, matches dearer as they
  // get longer, distances by their extra bits.
  void SetFirstCosts() {
    for (unsigned i = 0; i < 256; ++i) literalCost[i] = 8 * kCostScale;
    for (unsigned l = 0; l < kLiteralCodes - 256; ++l) literalCost[256 + l] = (6 + std::min(l, 64u) / 8) * kCostScale;
    for (unsigned i = 0; i < kPositionCodes; ++i) positionCost[i] = (4 + (i > 1 ? i - 1 : 0)) * kCostScale;
  }

  std::uint32_t DistanceCost(std::uint32_t distance) const { return positionCost[PositionCode(distance - 1)]; }

  // The cheapest parse of the n positions from pos, from the end back.
  // Each candidate's lengths are weighed as a minimum first, a loop the
  // compiler makes vector code of, and searched only when that wins.
  void Parse(std::uint32_t n) {
    cost[n] = 0;
    const std::uint32_t* lengthCost = literalCost.data() + 256 - kMinMatch;
    for (std::uint32_t i = n; i-- > 0;) {
      std::uint32_t best = cost[i + 1] + literalCost[buffer[pos + i]];
      std::uint32_t bestLength = 1;
      std::uint32_t bestDistance = 0;
      std::uint32_t shorter = kMinMatch - 1;
      const std::uint32_t* ahead = cost.data() + i;
      for (std::uint32_t k = firstCandidate[i]; k < firstCandidate[i + 1]; ++k) {
        const std::uint32_t length = candidateLength[k];
        const std::uint32_t distance = candidateDistance[k];
        const std::uint32_t d = DistanceCost(distance);
        // Signed: the vector minimum of signed words is the cheaper one.
        std::int32_t signedLeast = INT32_MAX;
        for (std::uint32_t l = shorter + 1; l <= length; ++l) {
          signedLeast = std::min(signedLeast, static_cast<std::int32_t>(ahead[l] + lengthCost[l]));
        }
        const std::uint32_t least = static_cast<std::uint32_t>(signedLeast);
        // A tie goes to the match: fewer symbols.
        if (least + d <= best) {
          best = least + d;
          std::uint32_t l = shorter + 1;
          while (ahead[l] + lengthCost[l] != least) ++l;
          bestLength = l;
          bestDistance = distance;
        }
        shorter = length;
      }
      cost[i] = best;
      choiceLength[i] = static_cast<std::uint16_t>(bestLength);
      choiceDistance[i] = static_cast<std::uint16_t>(bestDistance);
    }
  }

  // The frequencies the parse would give.
  TFrequencies ParseFrequencies(std::uint32_t n) const {
    TFrequencies f;
    for (std::uint32_t i = 0; i < n;) {
      if (choiceLength[i] == 1) {
        ++f.literal[buffer[pos + i]];
        ++i;
      } else {
        ++f.literal[256 + choiceLength[i] - kMinMatch];
        ++f.position[PositionCode(choiceDistance[i] - 1u)];
        i += choiceLength[i];
      }
    }
    return f;
  }

  void AddLiteral(std::uint8_t byte) {
    MakeRoom();
    items.push_back(byte);
    ++step.literal[byte];
    ++step.symbols;
    ++step.bytes;
    blockBytes.push_back(byte);
    AfterSymbol();
  }

  void AddMatch(std::uint32_t length, std::uint32_t distance, const std::uint8_t* source) {
    MakeRoom();
    const std::uint32_t code = length - kMinMatch + 256;
    items.push_back(code | ((distance - 1) << 9));
    ++step.literal[code];
    ++step.position[PositionCode(distance - 1)];
    ++step.symbols;
    step.bytes += length;
    blockBytes.insert(blockBytes.end(), source, source + length);
    AfterSymbol();
  }

  bool BlockFull() const {
    return block.symbols + step.symbols >= kMaxBlockSymbols || block.bytes + step.bytes >= kMaxBlockBytes;
  }

  // A full block is written when the next symbol comes, so that Finish
  // writes the stream's last block, whose form the stream's end decides.
  void MakeRoom() {
    if (BlockFull()) EndFullBlock();
  }

  void EndFullBlock() {
    block.Add(step);
    step = TFrequencies();
    block = EndBlock(block, false);
    blockCostKnown = false;
  }

  // Called at every symbol: the two rare cases out of line.
  void AfterSymbol() {
    // Costs follow the block: often while it is young, then at each step.
    if (effort == TLh5Effort::kFast && --symbolsToCosts == 0) RefreshCosts();
    if (step.symbols >= search.splitStep && !BlockFull()) LookAtBoundary();
  }

  void RefreshCosts() {
    const std::uint32_t symbols = block.symbols + step.symbols;
    TFrequencies seen = block;
    seen.Add(step);
    SetCosts(seen);
    symbolsToCosts = symbols < search.splitStep ? kCostsFrom : search.splitStep;
  }

  // What a block costs in the cheaper of its two forms, keeping the plan.
  static std::uint64_t CostAndPlan(const TFrequencies& f, TBlockPlan& plan) {
    plan = Plan(f);
    return std::min(plan.bits, LiteralOnlyBits(f.bytes));
  }

  void LookAtBoundary() {
    TFrequencies joined = block;
    joined.Add(step);
    TBlockPlan joinedPlan;
    const std::uint64_t joinedCost = CostAndPlan(joined, joinedPlan);
    if (block.symbols > 0) {
      // The step alone or joined to the block, whichever costs less, or
      // the boundary moved a little.
      if (!blockCostKnown) blockCost = CostAndPlan(block, blockPlan);
      TBlockPlan stepPlan;
      const std::uint64_t stepCost = CostAndPlan(step, stepPlan);
      if (SplitStep(joinedCost, blockCost + stepCost, stepCost, stepPlan)) return;
    }
    block = joined;
    step = TFrequencies();
    blockCost = joinedCost;
    blockPlan = std::move(joinedPlan);
    blockCostKnown = true;
  }

  // Ends the block before the step, or a little before or after it, where
  // the two blocks cost less than the block and the step joined; the step
  // then starts the next block. Apart is the cost with the boundary at the
  // step's start, stepCost and stepPlan the step's alone. Returns whether
  // it did.
  bool SplitStep(std::uint64_t joinedCost, std::uint64_t apart, std::uint64_t stepCost, TBlockPlan& stepPlan) {
    // The least-cost parse can afford a look at the moved boundaries even
    // where the step joins the block.
    const bool split = apart < joinedCost;
    if (!split && effort != TLh5Effort::kSmall) return false;
    // The boundary moved by quarters of a step, into the step or back into
    // the block, to where the two blocks cost least.
    TFrequencies head = block;
    TFrequencies tail = step;
    std::uint64_t best = split ? apart : joinedCost;
    const std::uint32_t quarter = step.symbols / 4;
    auto weigh = [&](const TFrequencies& h, const TFrequencies& t) {
      const std::uint64_t c = Cost(h) + Cost(t);
      if (c < best) {
        best = c;
        head = h;
        tail = t;
      }
    };
    TFrequencies h = block;
    TFrequencies t = step;
    for (unsigned k = 1; k < 4 && quarter > 0; ++k) {
      const TFrequencies moved = CountRange(block.symbols + (k - 1) * quarter, block.symbols + k * quarter);
      h.Add(moved);
      t.Sub(moved);
      weigh(h, t);
    }
    h = block;
    t = step;
    for (unsigned k = 1; k <= 2 && quarter > 0 && k * quarter < block.symbols; ++k) {
      const TFrequencies moved = CountRange(block.symbols - k * quarter, block.symbols - (k - 1) * quarter);
      h.Sub(moved);
      t.Add(moved);
      weigh(h, t);
    }
    if (!split && best == joinedCost) return false;
    if (head.symbols == block.symbols) {
      block = EndBlock(block, false, &blockPlan);
      // With nothing carried the block is the step, whose cost is known.
      blockCostKnown = block.symbols == 0;
      if (blockCostKnown) {
        blockCost = stepCost;
        blockPlan = std::move(stepPlan);
      }
    } else {
      block = EndBlock(head, false);
      blockCostKnown = false;
    }
    block.Add(tail);
    step = TFrequencies();
    return true;
  }

  // The stream's last step, shorter than the others: a block of its own
  // where that costs less, else joined to the block.
  void EndSteps() {
    if (block.symbols > 0 && step.symbols > 0) {
      TFrequencies joined = block;
      joined.Add(step);
      if (!blockCostKnown) blockCost = CostAndPlan(block, blockPlan);
      TBlockPlan stepPlan;
      const std::uint64_t stepCost = CostAndPlan(step, stepPlan);
      if (SplitStep(Cost(joined), blockCost + stepCost, stepCost, stepPlan)) return;
    }
    block.Add(step);
    step = TFrequencies();
    blockCostKnown = false;
  }

  // Writes the first count items (their source bytes the first byteCount of
  // blockBytes) as one block, or as literal-only blocks when those cost less.
  // Literal-only blocks hold 65,535 bytes at most: bytes past the last full
  // one go back as literals to the front of the next block, whose
  // frequencies so far are returned. The stream's last block takes the form
  // its end needs (WriteLast).
  // freqs are the block's (Count of its items), planned its Plan if known.
  TFrequencies EndBlock(const TFrequencies& freqs, bool last, const TBlockPlan* planned = nullptr) {
    const std::uint32_t count = freqs.symbols;
    const std::uint32_t byteCount = freqs.bytes;
    TFrequencies carried;
    if (count == 0) return carried;
    // A plan from a boundary look is the quick one, which searched tables
    // may beat.
    TBlockPlan made;
    if (planned == nullptr || searchTables) made = Plan(freqs, kSmallestTables, searchTables);
    const TBlockPlan& plan = planned != nullptr && !searchTables ? *planned : made;
    std::uint32_t written = byteCount;
    if (last) {
      WriteLast(count, byteCount, plan);
    } else if (LiteralOnlyBits(byteCount) < plan.bits) {
      if (byteCount > kMaxBlockSymbols) written = byteCount / kMaxBlockSymbols * kMaxBlockSymbols;
      WriteLiteralOnlyBlocks(bits, blockBytes.data(), written);
    } else {
      WriteBlock(bits, plan, count);
    }
    items.erase(items.begin(), items.begin() + count);
    const std::uint32_t left = byteCount - written;
    items.insert(items.begin(), blockBytes.begin() + written, blockBytes.begin() + byteCount);
    blockBytes.erase(blockBytes.begin(), blockBytes.begin() + written);
    for (std::uint32_t i = 0; i < left; ++i) ++carried.literal[blockBytes[i]];
    carried.symbols = left;
    carried.bytes = left;
    return carried;
  }

  static std::uint32_t SymbolBytes(TItem item) {
    const unsigned code = item & 0x1FFu;
    return code < 256 ? 1 : code - 256 + kMinMatch;
  }

  // The frequencies of items from to to.
  TFrequencies CountRange(std::uint32_t from, std::uint32_t to) const {
    TFrequencies freqs;
    for (std::uint32_t i = from; i < to; ++i) {
      const TItem item = items[i];
      const unsigned code = item & 0x1FFu;
      ++freqs.literal[code];
      if (code >= 256) ++freqs.position[PositionCode(item >> 9)];
      freqs.bytes += SymbolBytes(item);
    }
    freqs.symbols = to - from;
    return freqs;
  }

  TFrequencies Count(std::uint32_t count, std::uint32_t byteCount) const {
    TFrequencies freqs;
    for (std::uint32_t i = 0; i < count; ++i) {
      const TItem item = items[i];
      const unsigned code = item & 0x1FFu;
      ++freqs.literal[code];
      if (code >= 256) ++freqs.position[PositionCode(item >> 9)];
    }
    freqs.symbols = count;
    freqs.bytes = byteCount;
    return freqs;
  }

  // Writes write as the stream's end if it leaves every reader the bits it
  // wants within the last byte, else takes it back; whether it did.
  template <typename F>
  bool WriteIfFitsAtEnd(F&& write) {
    bits.Mark();
    write(bits);
    if (bits.NeedsMet()) {
      bits.Keep();
      return true;
    }
    bits.Undo();
    return false;
  }

  // The stream's last block, in a form that ends the stream as every reader
  // needs: the cheaper of the planned block and literal-only blocks if that
  // fits, else the cheapest that fits, by the plans' bit counts, of the rest:
  // the block with tables clear of the one-code forms, and the block with its
  // last symbols moved to a literal-only block of their own. Literal-only
  // blocks of two bytes or more always fit; a block of one byte fits with no
  // one-code table and the pre-code table in full.
  void WriteLast(std::uint32_t count, std::uint32_t byteCount, const TBlockPlan& plan) {
    struct TForm {
      std::uint64_t bits;
      std::function<void(TBitWriter&)> write;
    };
    std::vector<TForm> forms;
    forms.push_back({plan.bits, [&](TBitWriter& out) { WriteBlock(out, plan, count); }});
    forms.push_back({LiteralOnlyBits(byteCount),
                     [&](TBitWriter& out) { WriteLiteralOnlyBlocks(out, blockBytes.data(), byteCount); }});
    auto cheaper = [](const TForm& a, const TForm& b) { return a.bits < b.bits; };
    std::stable_sort(forms.begin(), forms.end(), cheaper);
    if (WriteIfFitsAtEnd(forms.front().write)) return;
    const TFrequencies freqs = Count(count, byteCount);
    const unsigned sturdier[] = {kTwoLiteralCodes, kTwoPositionCodes, kTwoLiteralCodes | kTwoPositionCodes,
                                 kTwoLiteralCodes | kTwoPositionCodes | kFullPreCodes};
    // Only what changes the plan's tables counts; the full pre-code table
    // is for a block of one byte, which nothing else can end a stream with.
    unsigned changes = 0;
    if (plan.literalSingle >= 0 || plan.preSingle >= 0) changes |= kTwoLiteralCodes;
    if (plan.positionSingle >= 0) changes |= kTwoPositionCodes;
    if (byteCount == 1) changes |= kFullPreCodes;
    TBlockPlan sturdy[std::size(sturdier)];
    unsigned tried[std::size(sturdier)] = {};
    for (std::size_t i = 0; i < std::size(sturdier); ++i) {
      tried[i] = sturdier[i] & changes;
      if (tried[i] == 0 || std::find(tried, tried + i, tried[i]) != tried + i) continue;
      sturdy[i] = Plan(freqs, tried[i], searchTables);
      forms.push_back({sturdy[i].bits, [this, table = &sturdy[i], count](TBitWriter& out) {
                         WriteBlock(out, *table, count);
                       }});
    }
    std::uint32_t tailItems = 1;
    std::uint32_t tailBytes = SymbolBytes(items[count - 1]);
    if (tailBytes < 2 && count > 1) tailBytes += SymbolBytes(items[count - ++tailItems]);
    const std::uint32_t headItems = count - tailItems;
    const std::uint32_t headBytes = byteCount - tailBytes;
    const TBlockPlan head = headItems > 0 ? Plan(Count(headItems, headBytes), kSmallestTables, searchTables) : TBlockPlan();
    if (headItems > 0) {
      forms.push_back({head.bits + LiteralOnlyBits(tailBytes), [&](TBitWriter& out) {
                         WriteBlock(out, head, headItems);
                         WriteLiteralOnlyBlocks(out, blockBytes.data() + headBytes, tailBytes);
                       }});
    }
    std::stable_sort(forms.begin() + 1, forms.end(), cheaper);
    for (std::size_t i = 1; i < forms.size(); ++i) {
      if (WriteIfFitsAtEnd(forms[i].write)) return;
    }
    forms.back().write(bits);  // not reached, as above
  }

  // As many blocks as it takes; the last of them never of one byte alone
  // where there are more, so that it is long enough to end a stream.
  static void WriteLiteralOnlyBlocks(TBitWriter& out, const std::uint8_t* data, std::uint32_t count) {
    std::uint32_t at = 0;
    while (at < count) {
      std::uint32_t piece = std::min(kMaxBlockSymbols, count - at);
      if (count - at - piece == 1) --piece;
      WriteLiteralOnly(out, data + at, piece);
      at += piece;
    }
  }

  static void WritePlainTable(TBitWriter& out, const std::vector<std::uint8_t>& lengths, unsigned count, unsigned countBits, bool special) {
    out.Write(count, countBits);
    unsigned i = 0;
    while (i < count) {
      const unsigned length = lengths[i++];
      // Some readers take 13 bits at once for a length from 7 on.
      if (length >= 7) out.NeedAhead(13);
      if (length < 7) {
        out.Write(length, 3);
      } else {
        // 7, then a 1 for each step above it, then a 0.
        out.Write(7, 3);
        out.Write(((1u << (length - 7)) - 1u) << 1, length - 6);
      }
      if (special && i == 3) {
        unsigned zeros = 0;
        while (i < count && i < 6 && lengths[i] == 0) {
          ++i;
          ++zeros;
        }
        out.Write(zeros, 2);
      }
    }
  }

  // The pre-code or position table: the one-symbol form (a count of 0, then
  // the symbol), or its lengths; the codes of the lengths, none for the
  // one-symbol form, whose symbol takes no bits.
  static std::vector<std::uint16_t> WriteTable(TBitWriter& out, int single, const std::vector<std::uint8_t>& lengths,
                                               unsigned count, unsigned countBits, bool special, unsigned codes) {
    if (single >= 0) {
      out.Write(0, countBits);
      out.Write(static_cast<std::uint32_t>(single), countBits);
      return {};
    }
    WritePlainTable(out, lengths, count, countBits, special);
    return CanonicalCodes(lengths.data(), codes);
  }

  void WriteBlock(TBitWriter& out, const TBlockPlan& plan, std::uint32_t count) const {
    out.NeedAhead(kBlockStartAhead);
    out.Write(count, 16);
    std::vector<std::uint16_t> literalCodes;
    if (plan.literalSingle >= 0) {
      out.Write(0, kPreCodeBits);
      out.Write(0, kPreCodeBits);
      out.Write(0, kLiteralBits);
      out.Write(static_cast<std::uint32_t>(plan.literalSingle), kLiteralBits);
    } else {
      const std::vector<std::uint16_t> preCodes =
          WriteTable(out, plan.preSingle, plan.preLengths, plan.preCount, kPreCodeBits, true, kPreCodes);
      out.Write(plan.literalCount, kLiteralBits);
      const unsigned preLongest = Longest(plan.preLengths);
      for (const std::uint32_t s : plan.preSymbols) {
        const unsigned symbol = s & 31u;
        const unsigned width = (s >> 5) & 15u;
        if (plan.preSingle < 0) {
          out.NeedAhead(preLongest);
          out.Write(preCodes[symbol], plan.preLengths[symbol]);
        }
        if (width != 0) out.Write(s >> 9, width);
      }
      literalCodes = CanonicalCodes(plan.literalLengths.data(), kLiteralCodes);
    }
    const std::vector<std::uint16_t> positionCodes = WriteTable(
        out, plan.positionSingle, plan.positionLengths, plan.positionCount, kPositionBits, false, kPositionCodes);
    // Readers peek a table's longest code length at each symbol (lsar);
    // jlha wants a bit left before each code, even a code of no bits.
    const unsigned literalAhead = std::max(1u, Longest(plan.literalLengths));
    const unsigned positionAhead = std::max(1u, Longest(plan.positionLengths));
    // Each code and its length, none for a one-symbol form; a position code
    // goes out with its extra bits, at most 16 + 12 bits.
    std::array<std::uint16_t, kLiteralCodes> literalCode{};
    std::array<std::uint8_t, kLiteralCodes> literalWidth{};
    if (plan.literalSingle < 0) {
      std::copy_n(literalCodes.begin(), kLiteralCodes, literalCode.begin());
      std::copy_n(plan.literalLengths.begin(), kLiteralCodes, literalWidth.begin());
    }
    std::array<std::uint32_t, kPositionCodes> positionCode{};
    std::array<std::uint32_t, kPositionCodes> positionExtra{};
    std::array<std::uint8_t, kPositionCodes> positionWidth{};
    for (unsigned p = 0; p < kPositionCodes; ++p) {
      const unsigned extra = p > 1 ? p - 1 : 0;
      positionExtra[p] = (1u << extra) - 1u;
      positionWidth[p] = static_cast<std::uint8_t>(extra);
      if (plan.positionSingle < 0) {
        positionCode[p] = std::uint32_t{positionCodes[p]} << extra;
        positionWidth[p] = static_cast<std::uint8_t>(positionWidth[p] + plan.positionLengths[p]);
      }
    }
    TBitWriter::TRun run(out);
    const TItem* item = items.data();
    for (std::uint32_t i = 0; i < count; ++i) {
      const unsigned code = item[i] & 0x1FFu;
      run.NeedAhead(literalAhead);
      if (code < 256) {
        run.Write(literalCode[code], literalWidth[code]);
        continue;
      }
      // A match's length and position codes in one write, at most 44 bits;
      // the position code's need counted from where it starts.
      const std::uint32_t d = item[i] >> 9;
      const unsigned p = PositionCode(d);
      run.NeedAhead(literalWidth[code] + positionAhead);
      run.WriteLong(std::uint64_t{literalCode[code]} << positionWidth[p] | positionCode[p] | (d & positionExtra[p]),
                    literalWidth[code] + positionWidth[p]);
    }
  }

  static void WriteLiteralOnly(TBitWriter& out, const std::uint8_t* data, std::uint32_t count) {
    out.NeedAhead(kBlockStartAhead);
    out.Write(count, 16);
    // One pre-code symbol, 10 (length 8), for the 256 literals; no positions.
    out.Write(0, kPreCodeBits);
    out.Write(8 + 2, kPreCodeBits);
    out.Write(256, kLiteralBits);
    out.Write(0, kPositionBits);
    out.Write(0, kPositionBits);
    TBitWriter::TRun run(out);
    for (std::uint32_t i = 0; i < count; ++i) run.Write(data[i], 8);
  }

  // Encodes positions while a whole match fits ahead, or to the end when
  // final.
  void Encode(bool final) {
    if (effort == TLh5Effort::kFast) {
      EncodeLazily(final);
    } else {
      EncodeAtLeastCost(final);
    }
  }

  // The longest match at at, the nearest of its length; length 0 for none
  // or for one that costs more than its bytes as literals.
  void FindMatch(std::uint32_t at, unsigned maxDepth, std::uint32_t& length, std::uint32_t& distance) const {
    length = 0;
    distance = 0;
    const std::uint32_t avail = std::min<std::uint32_t>(kMaxMatch, filled - at);
    if (avail < kMinMatch) return;
    const std::uint8_t* here = buffer.data() + at;
    std::uint32_t best = kMinMatch - 1;
    std::uint32_t back = chain[at & kLinkMask];
    for (unsigned depth = maxDepth; back != 0 && back <= kWindow && depth > 0; --depth) {
      const std::uint32_t from = at - back;
      const std::uint8_t* there = buffer.data() + from;
      if (there[best] == here[best] && there[0] == here[0] && there[1] == here[1]) {
        const std::uint32_t n = MatchLength(there, here, avail);
        if (n > best) {
          best = n;
          distance = at - from;
          if (n >= search.niceLength || n == avail) break;
        }
      }
      const std::uint32_t link = chain[from & kLinkMask];
      if (link == 0) break;
      back += link;
    }
    if (distance == 0) return;
    length = best;
    if (length <= kCheapBelow) {
      std::uint32_t plain = 0;
      for (std::uint32_t i = 0; i < length; ++i) plain += literalCost[here[i]];
      if (MatchCost(length, distance) >= plain) length = 0;
    }
  }

  std::uint32_t MatchCost(std::uint32_t length, std::uint32_t distance) const {
    return literalCost[256 + length - kMinMatch] + DistanceCost(distance);
  }

  // Whether covering `spanB` bytes for costB beats `spanA` bytes for costA,
  // in bits per byte.
  static bool Cheaper(std::uint32_t costB, std::uint32_t spanB, std::uint32_t costA, std::uint32_t spanA) {
    return std::uint64_t{costB} * spanA < std::uint64_t{costA} * spanB;
  }

  // Greedy, but a match gives way to a match at the next position or the
  // one after that when it costs fewer bits per byte, literals before it
  // counted, by the costs the block so far gives.
  void EncodeLazily(bool final) {
    const std::uint32_t keep = final ? 0 : kMaxMatch + 1;
    bool haveNext = false;
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
    while (filled - pos > keep) {
      if (!haveNext) {
        InsertUpTo(pos + 1);
        FindMatch(pos, search.chainDepth, length, distance);
      }
      haveNext = false;
      if (length < kMinMatch) {
        AddLiteral(buffer[pos]);
        ++pos;
        continue;
      }
      if (length < kLazyBelow && pos + 1 < filled) {
        const std::uint32_t current = MatchCost(length, distance);
        std::uint32_t nextLength;
        std::uint32_t nextDistance;
        InsertUpTo(pos + 2);
        FindMatch(pos + 1, search.chainDepth / kAheadShare, nextLength, nextDistance);
        std::uint32_t lead = literalCost[buffer[pos]];
        if (nextLength >= kMinMatch && Cheaper(lead + MatchCost(nextLength, nextDistance), nextLength + 1, current, length)) {
          AddLiteral(buffer[pos]);
          ++pos;
          length = nextLength;
          distance = nextDistance;
          haveNext = true;
          continue;
        }
        if (pos + 2 < filled) {
          InsertUpTo(pos + 3);
          FindMatch(pos + 2, search.chainDepth / kAheadShare, nextLength, nextDistance);
          lead += literalCost[buffer[pos + 1]];
          if (nextLength >= kMinMatch &&
              Cheaper(lead + MatchCost(nextLength, nextDistance), nextLength + 2, current, length)) {
            AddLiteral(buffer[pos]);
            AddLiteral(buffer[pos + 1]);
            pos += 2;
            length = nextLength;
            distance = nextDistance;
            haveNext = true;
            continue;
          }
        }
      }
      AddMatch(length, distance, buffer.data() + pos);
      pos += length;
      InsertUpTo(pos);
    }
  }

  // A chunk at a time, each parsed at the least cost.
  void EncodeAtLeastCost(bool final) {
    const std::uint32_t keep = final ? 0 : kMaxMatch + 1;
    while (filled - pos > keep) {
      const std::uint32_t n = std::min(filled - keep - pos, kParseChunk);
      // Candidates of every position; a long match is taken as it is and
      // its inner positions only join the tree: left out, they cost it
      // the matches that later positions would find there.
      candidateLength.clear();
      candidateDistance.clear();
      for (std::uint32_t i = 0; i < n;) {
        const std::uint32_t first = static_cast<std::uint32_t>(candidateLength.size());
        firstCandidate[i] = first;
        std::uint32_t longest = TreeStep(pos + i, n - i, true);
        // The last position's longest match, a byte on: the tree, cut at
        // its depth, loses old nodes where keys come in sorted runs (lines
        // numbered in order), and periodic data would lose its matches.
        if (carriedDistance != 0 && carriedDistance <= pos + i) {
          const std::uint32_t avail = std::min<std::uint32_t>({kMaxMatch, n - i, filled - pos - i});
          const std::uint32_t length = MatchLength(buffer.data() + pos + i - carriedDistance, buffer.data() + pos + i, avail);
          if (length > longest && length >= kMinMatch) {
            if (candidateLength.size() - first == kMaxCandidates) {
              candidateLength.back() = static_cast<std::uint16_t>(length);
              candidateDistance.back() = static_cast<std::uint16_t>(carriedDistance);
            } else {
              candidateLength.push_back(static_cast<std::uint16_t>(length));
              candidateDistance.push_back(static_cast<std::uint16_t>(carriedDistance));
            }
            longest = length;
          }
        }
        carriedDistance = candidateLength.size() > first ? candidateDistance.back() : 0;
        if (longest < search.niceLength) {
          ++i;
          continue;
        }
        for (std::uint32_t j = i + 1; j < i + longest; ++j) {
          firstCandidate[j] = static_cast<std::uint32_t>(candidateLength.size());
          TreeStep(pos + j, 0, false);
        }
        i += longest;
      }
      firstCandidate[n] = static_cast<std::uint32_t>(candidateLength.size());

      TFrequencies seen = block;
      seen.Add(step);
      const TFrequencies before = seen;
      if (seen.symbols < 1024) {
        // Too few symbols for costs: parse once on a guess, then again on
        // what that parse gives.
        SetFirstCosts();
        Parse(n);
        seen.Add(ParseFrequencies(n));
      }
      SetCosts(seen);
      Parse(n);
      // Again on what the last parse gives with the block so far, this
      // counted a third: the chunk's own statistics count most.
      // A parse that gives the frequencies of the last gives its costs, and
      // so the same parse again.
      TFrequencies last = seen;
      for (unsigned round = 0; round < kMoreParses; ++round) {
        TFrequencies again = before;
        for (std::uint32_t& v : again.literal) v /= kBlockShare;
        for (std::uint32_t& v : again.position) v /= kBlockShare;
        again.Add(ParseFrequencies(n));
        if (again.literal == last.literal && again.position == last.position) break;
        SetCosts(again);
        Parse(n);
        last = again;
      }
      for (std::uint32_t i = 0; i < n;) {
        if (choiceLength[i] == 1) {
          AddLiteral(buffer[pos + i]);
          ++i;
        } else {
          AddMatch(choiceLength[i], choiceDistance[i], buffer.data() + pos + i);
          i += choiceLength[i];
        }
      }
      pos += n;
      inserted = pos;
    }
  }

  void Slide() {
    std::memmove(buffer.data(), buffer.data() + kChunk, filled - kChunk);
    filled -= kChunk;
    pos -= kChunk;
    inserted -= kChunk;
    auto shift = [](std::uint32_t& v) { v = v > kChunk ? v - kChunk : 0; };
    for (std::uint32_t& v : heads) shift(v);
    for (std::uint32_t& v : smaller) shift(v);
    for (std::uint32_t& v : larger) shift(v);
  }
};

TLh5Encoder::TLh5Encoder(TByteSink& out, TLh5Effort effort) : state_(new TState(out, effort)) {}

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
  s.EndSteps();
  while (!s.items.empty()) s.block = s.EndBlock(s.block, true);
  s.bits.Finish();
}

std::uint64_t TLh5Encoder::OriginalSize() const { return state_->originalSize; }

std::uint64_t TLh5Encoder::CompressedSize() const { return state_->bits.Written(); }

std::uint16_t TLh5Encoder::Crc() const { return state_->crc; }

}  // namespace codec
}  // namespace lzhdat
