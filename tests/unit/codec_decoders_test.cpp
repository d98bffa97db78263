#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec/bit_writer.h"
#include "codec/codec.h"
#include "unit/codec_members.h"
#include "unit/test_support.h"

namespace lzhdat {
namespace {

using test::Bytes;
using test::CodecMember;
using test::CodecMembers;
using test::MemorySink;
using test::MemorySource;

// Only the pointer is handed on, without a length, so the id must hold all the bytes that
// MethodFromId reads. The ids written out in these tests have five characters, dashes included.
codec::TMethod MethodOf(const std::string& id) {
  return codec::MethodFromId(reinterpret_cast<const std::uint8_t*>(id.data()));
}

// Gives the member's bytes in pieces of at most 777, so a decoder has to refill in the middle of
// its data. When out is given it gets whatever was written, even after damage.
codec::TDecodeResult DecodeMember(const CodecMember& m, Bytes* out = nullptr) {
  MemorySource source(m.data, m.available, 777);
  MemorySink sink;
  // Decode is found without its namespace because its first argument is a codec type.
  const codec::TDecodeResult result = Decode(MethodOf(m.method), source, m.compressedSize, m.originalSize, sink);
  // The source is given m.available bytes, a count separate from compressedSize, so this shows
  // that the decoder does not read on past its own member. It holds for damaged members too.
  EXPECT_LE(source.Taken(), m.compressedSize);
  // The size is checked only on success, since a damaged member may stop with part of its output
  // written.
  if (result.ok) EXPECT_EQ(sink.bytes.size(), m.originalSize);
  if (out != nullptr) *out = sink.bytes;
  return result;
}

// The archives beside the project, where present.
std::string SharedFixture(const std::string& name) {
#ifdef LZHDAT_SHARED_FIXTURES
  const std::string path = std::string(LZHDAT_SHARED_FIXTURES) + "/" + name;
  if (test::FileExists(path)) return path;
#endif
  // An empty path means the archives cannot be used, either because no directory was configured at
  // build time or because the file is not there. Callers test for it before reading.
  return "";
}

TEST(CodecDecodersTest, MethodIdsAreComparedExactly) {
  // Three ids share the stored method, as their data is copied unchanged. The last row holds near
  // misses: capitals or another digit must give kUnknown and not the nearest method.
  const std::pair<const char*, codec::TMethod> cases[] = {
      {"-lh0-", codec::TMethod::kStored}, {"-lz4-", codec::TMethod::kStored}, {"-pm0-", codec::TMethod::kStored},
      {"-lh1-", codec::TMethod::kLh1},    {"-lh4-", codec::TMethod::kLh4},    {"-lh5-", codec::TMethod::kLh5},
      {"-lh6-", codec::TMethod::kLh6},    {"-lh7-", codec::TMethod::kLh7},    {"-lhx-", codec::TMethod::kLhx},
      {"-lzs-", codec::TMethod::kLzs},    {"-lz5-", codec::TMethod::kLz5},    {"-pm1-", codec::TMethod::kPm1},
      {"-pm2-", codec::TMethod::kPm2},    {"-lhd-", codec::TMethod::kDirectory},
      {"-LH5-", codec::TMethod::kUnknown}, {"-lh3-", codec::TMethod::kUnknown}, {"-lh8-", codec::TMethod::kUnknown},
  };
  for (const auto& [id, method] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(MethodOf(id), method);
  }
}

// One member of each method, made by the archiver the fixtures' README names.
TEST(CodecDecodersTest, RealArchivesOfEveryMethodDecodeToTheirCrc) {
  const std::pair<const char*, const char*> cases[] = {
      {"lha-methods/lha_amiga_122__lh1.lzh", "-lh1-"},      {"lha-methods/lha_amiga_122__lh4.lzh", "-lh4-"},
      {"lha-level1/lha213__lh5_long.lzh", "-lh5-"},         {"lha-level1/lha_unix114i__h1_lh6.lzh", "-lh6-"},
      {"lha-methods/lha_unix114i__lh7_long.lzh", "-lh7-"},  {"lha-methods/larc333__lz4.lzs", "-lz4-"},
      {"lha-methods/larc333__lz5.lzs", "-lz5-"},            {"lha-methods/generated_lzs__lzs.lzs", "-lzs-"},
      {"lha-methods/pmarc124__pm0.pma", "-pm0-"},           {"lha-methods/pmarc124__pm1.pma", "-pm1-"},
      {"lha-methods/pmarc2__pm2.pma", "-pm2-"},             {"lha-other-levels/pmarc2_comment.pma", "-pm2-"},
      {"lha-level1/lha213__lh0.lzh", "-lh0-"},
  };
  // Only the first file is looked for; the rest of the set is taken to be present with it.
  if (SharedFixture(cases[0].first).empty()) GTEST_SKIP() << "no ../shared/fixtures beside the project";
  for (const auto& [file, method] : cases) {
    SCOPED_TRACE(file);
    const Bytes archive = test::ReadFile(SharedFixture(file));
    const std::vector<CodecMember> members = CodecMembers(archive);
    ASSERT_EQ(members.size(), 1u);
    // Without this, a fixture of another method could pass and leave the intended decoder untried.
    EXPECT_EQ(members[0].method, method);
    const codec::TDecodeResult result = DecodeMember(members[0]);
    EXPECT_TRUE(result.ok) << result.damage;
    EXPECT_EQ(result.crc, members[0].crc);
  }
}

// Every archiver's -lh5- members; LHARK's "-lh7-" is its own method, which
// must never pass for ours.
TEST(CodecDecodersTest, EveryArchiverOfTheLevelOneFixtures) {
  const char* files[] = {
      "explzh_723__h1_lh5.lzh",     "lha213__lh5.lzh",          "lha255e__lh5.lzh",
      "lha_os2_208__lh5.lzh",       "lha_unix114i__h1_lh5.lzh", "lha_x68k_213__h1_lh5.lzh",
      "lharc_atari_313a__h1_lh5.lzh", "lhark04d__lh5.lzh",      "lhmelt_16536__h1_lh5.lzh",
      "maclha_224__l1_lh5.lzh",
  };
  if (SharedFixture("lha-level1/lha213__lh5.lzh").empty()) GTEST_SKIP() << "no ../shared/fixtures beside the project";
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const Bytes archive = test::ReadFile(SharedFixture(std::string("lha-level1/") + file));
    const std::vector<CodecMember> members = CodecMembers(archive);
    ASSERT_FALSE(members.empty());
    for (const CodecMember& m : members) {
      const codec::TDecodeResult result = DecodeMember(m);
      EXPECT_TRUE(result.ok) << result.damage;
      EXPECT_EQ(result.crc, m.crc);
    }
  }
  const Bytes lharkArchive = test::ReadFile(SharedFixture("lha-level1/lhark04d__lh7.lzh"));
  const std::vector<CodecMember> lhark = CodecMembers(lharkArchive);
  ASSERT_EQ(lhark.size(), 1u);
  const codec::TDecodeResult result = DecodeMember(lhark[0]);
  // Either outcome will do: a wrong decoder may happen to produce the right number of bytes and
  // report ok, and then only the CRC tells them apart.
  EXPECT_TRUE(!result.ok || result.crc != lhark[0].crc);

  const Bytes cutArchive = test::ReadFile(SharedFixture("lha-level1/regression__truncated.lzh"));
  const std::vector<CodecMember> cut = CodecMembers(cutArchive);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(DecodeMember(cut[0]).damage, "the compressed data ends early");
}

// Bits for a stream made by hand: (value, width) pairs.
Bytes Bits(std::initializer_list<std::pair<std::uint32_t, unsigned>> fields) {
  // Fields go in most significant bit first, and Finish fills the last byte with zero bits. {1,
  // 1}, {'a', 8} is 9 bits and becomes the two bytes 0xB0 0x80. A decoder may read those filling
  // bits as data.
  MemorySink sink;
  codec::TBitWriter writer(sink);
  for (const auto& [value, width] : fields) writer.Write(value, width);
  writer.Finish();
  return sink.bytes;
}

// An -lh5- block of n symbols whose literal code holds 'a' (code 0) and the
// match of 3 (code 1), and whose position code is the one symbol p.
Bytes Lh5Block(std::uint32_t n, unsigned p, std::initializer_list<std::pair<std::uint32_t, unsigned>> data) {
  // The literal table gives symbols 97 and 256 one bit each: 97 zeros, one length, 158 zeros, one
  // length make 257. The position table is in its one-symbol form, so a match spends no bits on
  // its position code, only on the extra bits that p calls for: none for 0, four for 5.
  std::vector<std::pair<std::uint32_t, unsigned>> f{
      {n, 16},
      // Pre-code: symbols 2 (runs of 20 and more) and 3 (length 1), 1 bit each.
      {4, 5}, {0, 3}, {0, 3}, {1, 3}, {0, 2}, {1, 3},
      // 510 literal lengths, 257 written: 97 zeros, 'a', 158 zeros, the match.
      {257, 9}, {0, 1}, {97 - 20, 9}, {1, 1}, {0, 1}, {158 - 20, 9}, {1, 1},
      {0, 4}, {p, 4}};
  f.insert(f.end(), data);
  MemorySink sink;
  codec::TBitWriter writer(sink);
  for (const auto& [value, width] : f) writer.Write(value, width);
  writer.Finish();
  return sink.bytes;
}

struct BrokenStream {
  const char* what;
  const char* method;
  Bytes stream;
  // The size asked of the decoder, set per case so that the stream runs over it or falls short of
  // it.
  std::uint64_t originalSize;
  const char* damage;
};

TEST(CodecDecodersTest, BrokenStreamsAreDamageOfTheMember) {
  Bytes lh1Cut;
  if (const std::string lh1 = SharedFixture("lha-methods/lha_amiga_122__lh1.lzh"); !lh1.empty()) {
    const Bytes archive = test::ReadFile(lh1);
    const CodecMember m = CodecMembers(archive).at(0);
    lh1Cut.assign(m.data, m.data + m.compressedSize / 2);
  } else {
    // 24 bits cannot yield the 18092 bytes asked for: even at one bit for each match of 60 bytes
    // they would give 1440.
    lh1Cut = Bits({{0, 24}});
  }
  // Each stream is valid up to the fault it names. Pre-code length 17 is 7 plus ten one bits; the
  // run past the table is 20 zeros where 10 lengths were announced; 'a' and a match of 3 make 4
  // bytes against a size of 3. In "input ending in a block" the fields take 76 bits, so four
  // filling bits decode as further 'a's and the input ends after six of nine symbols.
  const BrokenStream cases[] = {
      {"stored, short", "-lh0-", {1, 2, 3}, 4, "stored data whose size is not the original size"},
      {"lh5, no bytes", "-lh5-", {}, 10, "the compressed data ends early"},
      {"lh5, a block of no symbols", "-lh5-", Bits({{0, 16}}), 10, "a block of no symbols"},
      {"lh5, 20 pre-code lengths", "-lh5-", Bits({{1, 16}, {20, 5}}), 10, "a table with more code lengths than symbols"},
      {"lh5, pre-code length 17", "-lh5-", Bits({{1, 16}, {1, 5}, {7, 3}, {0x3FF, 10}, {0, 1}}), 10,
       "a Huffman code length over 16"},
      {"lh5, pre-code no prefix code", "-lh5-", Bits({{1, 16}, {3, 5}, {1, 3}, {1, 3}, {1, 3}, {0, 2}}), 10,
       "a Huffman table that is not a complete prefix code"},
      {"lh5, literal one-symbol out of range", "-lh5-", Bits({{1, 16}, {0, 5}, {0, 5}, {0, 9}, {510, 9}}), 10,
       "a one-symbol table whose symbol is out of range"},
      {"lh5, pre-code run past the table", "-lh5-",
       Bits({{1, 16}, {4, 5}, {0, 3}, {0, 3}, {1, 3}, {0, 2}, {1, 3}, {10, 9}, {0, 1}, {0, 9}}), 10,
       "a run of unused codes past the table's end"},
      {"lh5, a match before the start", "-lh5-", Lh5Block(1, 5, {{1, 1}, {0, 4}}), 10,
       "a match that reaches before the start of the data"},
      {"lh5, a match past the original size", "-lh5-", Lh5Block(2, 0, {{0, 1}, {1, 1}}), 3,
       "the data goes on past the original size"},
      {"lh5, input ending in a block", "-lh5-", Lh5Block(9, 0, {{0, 1}, {0, 1}}), 9, "the compressed data ends early"},
      {"lh7, a code past the table", "-lh7-", Bits({{1, 16}, {0, 5}, {0, 5}, {0, 9}, {97, 9}, {0, 5}, {17, 5}}), 10,
       "a one-symbol table whose symbol is out of range"},
      {"lh1, cut short", "-lh1-", lh1Cut, 18092, "the compressed data ends early"},
      {"lzs, a match past the original size", "-lzs-", Bits({{1, 1}, {'a', 8}, {0, 1}, {0, 11}, {15, 4}}), 5,
       "the data goes on past the original size"},
      {"lzs, cut short", "-lzs-", Bits({{1, 1}, {'a', 8}}), 5, "the compressed data ends early"},
      {"lz5, a match past the original size", "-lz5-", {0x00, 0x00, 0x0F}, 5, "the data goes on past the original size"},
      {"lz5, cut short", "-lz5-", {0xFF, 'a'}, 5, "the compressed data ends early"},
      {"pm1, a copy before the start", "-pm1-", Bits({{31, 5}, {0, 1}, {0, 1}, {0, 6}}), 5,
       "a match that reaches before the start of the data"},
      {"pm1, literals past the original size", "-pm1-", Bits({{31, 5}, {1, 1}, {2, 2}, {0, 4}, {0, 4}, {0, 4}}), 2,
       "the data goes on past the original size"},
      {"pm2, no command symbol", "-pm2-", Bits({{0, 1}, {0, 5}, {0, 3}}), 5,
       "a one-symbol table whose symbol is out of range"},
      {"pm2, command length 21", "-pm2-", Bits({{0, 1}, {2, 5}, {7, 3}, {4, 3}, {15, 4}, {15, 4}}), 5,
       "a Huffman code length over 16"},
      {"pm2, cut short", "-pm2-", Bits({{0, 1}, {2, 5}}), 5, "the compressed data ends early"},
  };
  for (const BrokenStream& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource source(c.stream.data(), c.stream.size());
    MemorySink sink;
    const codec::TDecodeResult result =
        codec::Decode(MethodOf(c.method), source, c.stream.size(), c.originalSize, sink);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.damage, c.damage);
    // Output written before the damage was met may remain, but a match or run that would cross the
    // original size must not be written beyond it.
    EXPECT_LE(sink.bytes.size(), c.originalSize);
  }
}

TEST(CodecDecodersTest, DirectoriesAndUnknownMethodsAreNotDecoded) {
  const Bytes none;
  for (const char* id : {"-lhd-", "-lh3-"}) {
    SCOPED_TRACE(id);
    MemorySource source(none.data(), 0);
    MemorySink sink;
    // Both sizes are zero, so an empty output would match the original size. The result must still
    // be a failure with a reason, or a caller could take the entry for an empty file.
    const codec::TDecodeResult result = codec::Decode(MethodOf(id), source, 0, 0, sink);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.damage.empty());
  }
}

}  // namespace
}  // namespace lzhdat
