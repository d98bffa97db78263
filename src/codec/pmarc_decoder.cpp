// The PMarc methods. Both code a literal as its place in a move-to-front
// list of byte values, whose first order the format fixes.
//   -pm1-: 16 KiB window; a fixed code chosen at the start for the literals'
//          index ranges, commands for runs of literals and for copies whose
//          codes widen as the output grows.
//   -pm2-: 8 KiB window; a code of up to 31 symbols (8 for literal ranges,
//          the rest copies) and a code for distance widths, both read
//          again at fixed points of the output.
#include <array>
#include <cstring>

#include "codec/decoders.h"
#include "codec/huffman.h"

namespace lzhdat {
namespace codec {
namespace {

// Byte values, most recent first; at the start the printable ones lead.
class TMoveToFront {
 public:
  TMoveToFront() {
    std::size_t at = 0;
    auto run = [&](unsigned from, unsigned to) {
      for (unsigned b = from; b <= to; ++b) order_[at++] = static_cast<std::uint8_t>(b);
    };
    run(0x20, 0x7F);
    run(0x00, 0x1F);
    run(0xA0, 0xDF);
    run(0x80, 0x9F);
    run(0xE0, 0xFF);
  }
  std::uint8_t At(unsigned index) const { return order_[index & 0xFFu]; }
  void Use(std::uint8_t byte) {
    if (order_[0] == byte) return;
    const void* found = std::memchr(order_.data(), byte, order_.size());
    const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - order_.data());
    std::memmove(order_.data() + 1, order_.data(), at);
    order_[0] = byte;
  }

 private:
  std::array<std::uint8_t, 256> order_{};
};

struct TRange {
  std::uint16_t base;
  std::uint8_t bits;
};

std::uint32_t ReadRange(TBitReader& in, const TRange& range) { return range.base + in.Read(range.bits); }

// --- -pm1- ---

// The literal-range codes a stream may choose from by its first 5 bits, as
// trees over the ranges a to f; entry 17 leaves a and b unreachable, as
// the archiver does.
constexpr const char* kPm1LiteralTrees[32] = {
    "((((ab)c)d)(ef))", "(((ab)(cf))(de))", "(((ab)c)(d(ef)))", "((a(bc))(d(ef)))",
    "((a(bd))(c(ef)))", "((a(b(ef)))(cd))", "((ab)((cd)(ef)))", "((ab)((c(ef))d))",
    "((ab)(c(d(ef))))", "(a(((bf)c)(de)))", "(a(((b(ef))c)d))", "(a(((bc)d)(ef)))",
    "(a((b(cf))(de)))", "(a((bc)(d(ef))))", "(a((b(d(ef)))c))", "(a(b((cd)(ef))))",
    "(a(b(c(d(ef)))))", "(((de)c)(de))",    "((a(be))(cd))",    "((ab)(c(de)))",
    "(a(((be)c)d))",    "(a((bc)(de)))",    "(a((b(de))c))",    "(a(b(c(de))))",
    "(((ab)c)d)",       "((a(bd))c)",       "((ab)(cd))",       "(a((bd)c))",
    "(a(b(cd)))",       "(a(bc))",          "(ab)",             "a",
};

constexpr TRange kPm1LiteralRanges[6] = {{0, 4}, {16, 4}, {32, 5}, {64, 6}, {128, 6}, {192, 6}};

// Distance ranges by copy type; types 3 to 5 start narrower (entries 6 on)
// while the output is short.
constexpr TRange kPm1DistanceRanges[15] = {
    {0, 6},    {64, 8},   {0, 6},    {64, 9},   {576, 11}, {2624, 13}, {64, 8},   {576, 8},
    {576, 9},  {576, 10}, {2624, 8}, {2624, 9}, {2624, 10}, {2624, 11}, {2624, 12},
};

// A tree of the literal ranges: node i's children at 2i and 2i + 1 of
// child_, a child >= 0x80 being the leaf of range child - 0x80.
class TPm1LiteralTree {
 public:
  explicit TPm1LiteralTree(const char* shape) {
    const char* at = shape;
    root_ = Parse(at);
  }
  unsigned Read(TBitReader& in) const {
    unsigned node = root_;
    while (node < 0x80) node = child_[2 * node + in.Read(1)];
    return node - 0x80;
  }

 private:
  unsigned Parse(const char*& at) {
    if (*at != '(') return 0x80u + static_cast<unsigned>(*at++ - 'a');
    ++at;
    const unsigned node = used_++;
    const unsigned zero = Parse(at);
    const unsigned one = Parse(at);
    ++at;  // ')'
    child_[2 * node] = static_cast<std::uint8_t>(zero);
    child_[2 * node + 1] = static_cast<std::uint8_t>(one);
    return node;
  }
  std::array<std::uint8_t, 16> child_{};
  unsigned used_ = 0;
  unsigned root_;
};

// Runs of 1 to 216 literals.
unsigned ReadPm1RunLength(TBitReader& in) {
  unsigned x = in.Read(2);
  if (x < 3) return x + 1;
  x = in.Read(3);
  if (x < 7) return x + 4;
  x = in.Read(4);
  if (x < 14) return x + 11;
  return x == 14 ? in.Read(6) + 25 : in.Read(7) + 89;
}

// Copies of 3 to 244 bytes.
unsigned ReadPm1CopyLength(TBitReader& in) {
  unsigned x = in.Read(2);
  if (x < 3) return x + 3;
  x = in.Read(3);
  if (x < 5) return x + 6;
  if (x == 5) return in.Read(2) + 11;
  if (x == 6) return in.Read(3) + 15;
  x = in.Read(6);
  if (x < 62) return x + 23;
  return x == 62 ? in.Read(5) + 85 : in.Read(7) + 117;
}

class TPm1Decoder {
 public:
  TPm1Decoder(TBitReader& in, TOutputWindow& out) : in_(in), out_(out) {}

  void Run() {
    const TPm1LiteralTree literals(kPm1LiteralTrees[in_.Read(5)]);
    while (!out_.Done()) {
      if (in_.Read(1) == 0) {
        Copy();
        continue;
      }
      const unsigned run = ReadPm1RunLength(in_);
      for (unsigned i = 0; i < run; ++i) {
        const unsigned range = literals.Read(in_);
        Put(mtf_.At(ReadRange(in_, kPm1LiteralRanges[range])));
      }
      // A run shorter than the longest is always followed by a copy.
      if (run < 216 && !out_.Done()) Copy();
    }
  }

 private:
  // One bit, or def before the output reaches threshold bytes.
  unsigned BitFrom(std::uint64_t threshold, unsigned def) { return made_ >= threshold ? in_.Read(1) : def; }

  unsigned CopyType() {
    if (in_.Read(1) == 0) {
      if (BitFrom(576, 0) != 0) return 4;
      return BitFrom(64, 0);
    }
    if (BitFrom(64, 1) == 0) return 3;
    return BitFrom(2624, 1) != 0 ? 2 : 5;
  }

  void Copy() {
    unsigned type = CopyType();
    const unsigned length = type < 2 ? 2 : ReadPm1CopyLength(in_);
    if (type == 3 && made_ < 320) {
      type = 6;
    } else if (type == 4 && made_ < 1600) {
      type = made_ < 832 ? 7 : made_ < 1088 ? 8 : 9;
    } else if (type == 5 && made_ < 6720) {
      type = made_ < 2880 ? 10 : made_ < 3136 ? 11 : made_ < 3648 ? 12 : made_ < 4672 ? 13 : 14;
    }
    const std::uint32_t distance = ReadRange(in_, kPm1DistanceRanges[type]) + 1;
    if (length > out_.Left()) Damaged("the data goes on past the original size");
    for (unsigned i = 0; i < length; ++i) Put(out_.Back(distance));
  }

  // The list learns every byte put out, copies' too.
  void Put(std::uint8_t byte) {
    out_.Literal(byte);
    mtf_.Use(byte);
    ++made_;
  }

  TBitReader& in_;
  TOutputWindow& out_;
  TMoveToFront mtf_;
  std::uint64_t made_ = 0;
};

// --- -pm2- ---

constexpr TRange kPm2LiteralRanges[8] = {{0, 3}, {8, 3}, {16, 4}, {32, 5}, {64, 5}, {96, 5}, {128, 6}, {192, 6}};
constexpr TRange kPm2LengthRanges[6] = {{17, 3}, {25, 3}, {33, 5}, {65, 6}, {129, 7}, {256, 0}};

class TPm2Decoder {
 public:
  TPm2Decoder(TBitReader& in, TOutputWindow& out) : in_(in), out_(out) { distances_.BuildSingle(0); }

  void Run() {
    in_.Skip(1);  // a first bit of no meaning
    ReadCommandCode();
    ReadDistanceCode(5);
    while (!out_.Done()) {
      const unsigned code = commands_.Decode(in_);
      if (code < 8) {
        Put(mtf_.At(ReadRange(in_, kPm2LiteralRanges[code])));
        continue;
      }
      const unsigned copy = code - 8;
      std::uint32_t length = copy + 2;
      if (copy >= 15) {
        if (copy - 15 >= 6) Damaged("a copy code out of range");
        length = ReadRange(in_, kPm2LengthRanges[copy - 15]);
      }
      std::uint32_t distance = 0;
      if (copy == 0) {
        distance = in_.Read(6);
      } else if (copy < 20) {
        const unsigned width = distances_.Decode(in_);
        distance = width == 0 ? in_.Read(6) : (1u << (width + 5)) + in_.Read(width + 5);
      }
      if (length > out_.Left()) Damaged("the data goes on past the original size");
      for (std::uint32_t i = 0; i < length; ++i) Put(out_.Back(distance + 1));
    }
  }

 private:
  void ReadCommandCode() {
    const unsigned count = in_.Read(5);
    const unsigned shortest = in_.Read(3);
    needDistances_ = count >= 10 && !(count == 29 && shortest == 0);
    if (shortest == 0) {
      if (count == 0) Damaged("a one-symbol table whose symbol is out of range");
      commands_.BuildSingle(count - 1);
      return;
    }
    const unsigned width = in_.Read(3);
    std::array<std::uint8_t, 31> lengths{};
    for (unsigned i = 0; i < count; ++i) {
      const unsigned v = in_.Read(width);
      if (v != 0) {
        const unsigned length = shortest + v - 1;
        if (length > kMaxCodeLength) Damaged("a Huffman code length over 16");
        lengths[i] = static_cast<std::uint8_t>(length);
      }
    }
    commands_.Build(lengths.data(), count, true);
  }

  void ReadDistanceCode(unsigned count) {
    if (!needDistances_) return;
    std::array<std::uint8_t, 8> lengths{};
    unsigned used = 0;
    unsigned last = 0;
    for (unsigned i = 0; i < count; ++i) {
      lengths[i] = static_cast<std::uint8_t>(in_.Read(3));
      if (lengths[i] != 0) {
        ++used;
        last = i;
      }
    }
    if (used == 1) {
      distances_.BuildSingle(last);
    } else {
      distances_.Build(lengths.data(), count, true);
    }
  }

  // The codes are read again after 1, 2, 4 and 8 KiB of output, then every
  // 4 KiB; from 4 KiB on, a bit says whether a new command code follows.
  void Rebuild() {
    switch (stage_++) {
      case 0: ReadDistanceCode(6); next_ = 1024; break;
      case 1: ReadDistanceCode(7); next_ = 2048; break;
      case 2:
        if (in_.Read(1) == 1) ReadCommandCode();
        ReadDistanceCode(8);
        next_ = 4096;
        break;
      default:
        stage_ = 3;
        if (in_.Read(1) == 1) {
          ReadCommandCode();
          ReadDistanceCode(8);
        }
        next_ = 4096;
        break;
    }
  }

  void Put(std::uint8_t byte) {
    out_.Literal(byte);
    mtf_.Use(byte);
    if (--next_ == 0 && !out_.Done()) Rebuild();
  }

  TBitReader& in_;
  TOutputWindow& out_;
  TMoveToFront mtf_;
  THuffmanDecoder commands_;
  THuffmanDecoder distances_;
  bool needDistances_ = false;
  unsigned stage_ = 0;
  std::uint32_t next_ = 1024;
};

}  // namespace

void DecodePm1(TBitReader& in, TByteSink& sink, std::uint64_t originalSize, std::uint16_t& crc) {
  TOutputWindow out(sink, crc, originalSize, 16384);
  TPm1Decoder(in, out).Run();
  out.Flush();
}

void DecodePm2(TBitReader& in, TByteSink& sink, std::uint64_t originalSize, std::uint16_t& crc) {
  TOutputWindow out(sink, crc, originalSize, 8192);
  TPm2Decoder(in, out).Run();
  out.Flush();
}

}  // namespace codec
}  // namespace lzhdat
