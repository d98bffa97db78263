// Recompression and packing as the entry starts them: the question after a
// run that warned, the question before a DAT is replaced, and members that
// decode to the bytes they came from.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/entry.h"
#include "codec/codec.h"
#include "convert/pack.h"
#include "convert/recompress.h"
#include "unit/archive_builder.h"
#include "unit/test_support.h"

namespace lzhdat {
namespace {

using test::B;
using test::Bytes;
using test::Concat;
using test::ConsoleCapture;
using test::Member;
using test::Named;
using test::ReadFile;
using test::U;
using test::WriteFile;

// Runs the tool's entry in a scratch folder, with the console captured and a pretended window, and
// then checks the archives it wrote by their bytes. The fixture writes the input, RunTool passes
// the arguments on, and DecodeFirstMember picks header fields at fixed offsets and sends the data
// through the codec from a bounded source to an appending sink. The relative file names depend on
// the working directory, which is process-wide, so they hold only between SetUp and TearDown. The
// first two tests need none of this and check how numbers and default paths are written.
std::string Narrow(const String& text) { return std::string(text.begin(), text.end()); }

TEST(GroupedDecimalTest, CommasBetweenGroupsOfThree) {
  // 999 and 1000 stand on either side of the first comma, and the minus sign takes no place in a
  // group: -4321 gives "-4,321".
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"}, {2147483647, "2,147,483,647"}, {-4321, "-4,321"}};
  for (const auto& c : cases) EXPECT_EQ(Narrow(GroupedDecimal(c.first)), c.second);
}

TEST(DefaultDatPathTest, TheFolderWithDatAddedBesideIt) {
  // Trailing separators must go before ".DAT" is added: "Castle/" would otherwise give
  // "Castle/.DAT", a file inside the folder instead of beside it.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Mods\\Castle", "C:\\Mods\\Castle.DAT"},
      {"Castle/", "Castle.DAT"},
      {"/home/you/mods/Castle//", "/home/you/mods/Castle.DAT"},
      {"Castle", "Castle.DAT"},
  };
  for (const auto& c : cases) EXPECT_EQ(Narrow(DefaultDatPath(U(c.first))), c.second);
}

// The data of the only member of an archive whose base header has no
// extended headers after it, decoded by its method.
struct TDecoded {
  std::string method;
  Bytes data;
  bool ok = false;
  // The CRC the decoder reports for its output, kept apart from the one the header holds so that a
  // test can check each against the source bytes.
  std::uint16_t crc = 0;
  std::uint16_t headerCrc = 0;
};

// Borrows the bytes, so the archive must outlive the source.
class TVectorSource final : public codec::TByteSource {
 public:
  TVectorSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t Read(std::uint8_t* buf, std::size_t count) override {
    // at_ never passes size_, so the subtraction can't wrap. A request near the end gets what is
    // left: with 10 bytes, 8 of them read, asking for 4 gives 2, and the next call gives 0.
    const std::size_t n = std::min(count, size_ - at_);
    std::memcpy(buf, data_ + at_, n);
    at_ += n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class TVectorSink final : public codec::TByteSink {
 public:
  // Appends, so output that the decoder hands over in several pieces ends up in order.
  void Write(const std::uint8_t* data, std::size_t count) override { bytes.insert(bytes.end(), data, data + count); }
  Bytes bytes;
};

// Little-endian: goes from the highest byte down, so 36 00 00 00 (hex) gives 0x36, which is 54.
// The width may be at most 4, and at + width must lie within the bytes, as nothing here checks it.
std::uint32_t Le(const Bytes& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

TDecoded DecodeFirstMember(const Bytes& archive) {
  TDecoded out;
  // The first byte counts the header without itself and the checksum byte after it, hence the 2.
  // For a packed "a.txt" it is 25 + 5 = 30, and the data starts at 32.
  const std::size_t start = archive[0] + 2u;
  const std::size_t n = archive[21];
  out.method.assign(archive.begin() + 2, archive.begin() + 7);
  // The CRC follows the name, whose length is at 21: a name of 5 bytes fills 22 to 26 and puts the
  // CRC at 27.
  out.headerCrc = static_cast<std::uint16_t>(Le(archive, 22 + n, 2));
  const std::uint32_t comp = Le(archive, 7, 4);
  const std::uint32_t orig = Le(archive, 11, 4);
  // Bounded by the packed size, so the decoder can't read on into the archive's end byte. This is
  // right only without extended headers, which that size would count too.
  TVectorSource source(archive.data() + start, comp);
  TVectorSink sink;
  const codec::TDecodeResult r =
      codec::Decode(codec::MethodFromId(archive.data() + 2), source, comp, orig, sink);
  out.ok = r.ok;
  out.crc = r.crc;
  out.data = sink.bytes;
  return out;
}

std::string WorkingDirectory() {
  char buffer[4096];
  // An empty string when the path can't be had or doesn't fit; TearDown's chdir then fails and
  // reports it.
  return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

class RecompressEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be taken before the chdir, or there would be no way back.
    saved_ = WorkingDirectory();
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }
  // Runs before the fixture's members are destroyed, so the process has left the folder by the
  // time dir_ goes.
  void TearDown() override { ASSERT_EQ(::chdir(saved_.c_str()), 0); }

  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };

  // The first item stands for the program's name, so options and paths start at index 1.
  static Outcome RunTool(const std::vector<std::string>& items, const TOwnWindow& window) {
    std::vector<String> arguments;
    for (const std::string& item : items) arguments.push_back(U(item));
    // Has to exist before the run starts and be read before it goes out of scope, which the return
    // statement does.
    ConsoleCapture console;
    const int status = RunEntryReportingErrors(arguments, window);
    return {status, console.Stdout(), console.Stderr()};
  }

  // Answers a question without a keyboard and counts how often a key was asked for. The counter is
  // held by pointer and must outlive the window.
  static TOwnWindow Window(bool own, bool yes, int* keys) {
    TOwnWindow window;
    window.isOwn = [own] { return own; };
    window.keyIsYes = [yes, keys] {
      ++*keys;
      return yes;
    };
    return window;
  }

  // A stored member whose data the game may not read.
  const Bytes text_ = B("read me, read me, read me, read me, read me, read me\r\n");
  Bytes Stored() const {
    test::Fields f = Named("README.TXT");
    f.method = "-lh0-";
    f.crc = test::Crc16(text_);
    // The lone zero byte after the member ends the archive.
    return Concat({Member(f, {}, text_), {0}});
  }

  test::TempDir dir_;
  std::string saved_;
};

TEST_F(RecompressEntryTest, AfterAWarningAWindowOfItsOwnOffersToRecompress) {
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    bool own;
    bool yes;
    const char* written;  // the file the run wrote
    bool recompressed;
  };
  const Case cases[] = {
      {"in place, Y", {"conv", "a.lzh"}, true, true, "a.lzh", true},
      {"in place, another key", {"conv", "a.lzh"}, true, false, "a.lzh", false},
      {"a copy, Y: the copy is recompressed", {"conv", "a.lzh", "b.dat"}, true, true, "b.dat", true},
      {"a shell: no question", {"conv", "a.lzh"}, false, true, "a.lzh", false},
      {"--lh5 asks nothing", {"conv", "--lh5", "a.lzh"}, true, false, "a.lzh", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove("b.dat");
    // Written afresh each time, because the in-place cases change it.
    WriteFile("a.lzh", Stored());
    int keys = 0;
    const Outcome run = RunTool(c.arguments, Window(c.own, c.yes, &keys));
    EXPECT_EQ(run.status, kExitSuccess);
    EXPECT_EQ(run.err, "");
    // Looking at index 1 is enough, as the case with the option puts it first. The shell case
    // would answer yes, so its zero count shows that no key was waited for.
    const bool asked = c.own && c.arguments[1] != "--lh5";
    EXPECT_EQ(keys, asked ? 1 : 0);
    const std::string question =
        std::string("\n1 member is not packed with -lh5-, and the game may not read it. Press Y to recompress it as "
                    "-lh5- now, any other key to keep \"") +
        c.written + "\" as it is.\n";
    EXPECT_EQ(run.out.find(question) != std::string::npos, asked);
    // Stops before the new size, which depends on the encoder. The 54 is the length of text_: five
    // times 9 bytes, then 7, then the line end's 2.
    EXPECT_EQ(run.out.find("Recompressing \"readme.txt\": -lh0- 54 bytes -> -lh5- ") != std::string::npos,
              c.recompressed);
    const TDecoded member = DecodeFirstMember(ReadFile(c.written));
    EXPECT_EQ(member.method, c.recompressed ? "-lh5-" : "-lh0-");
    EXPECT_TRUE(member.ok);
    EXPECT_EQ(member.data, text_);
    EXPECT_EQ(member.crc, test::Crc16(text_));
    // The header's CRC is that of the unpacked bytes, so it must be the same whether or not the
    // member was recompressed.
    EXPECT_EQ(member.headerCrc, test::Crc16(text_));
  }
}

// Words from a few: text on which the least-cost parse beats the greedy one.
Bytes WordText(std::size_t n) {
  const char* words[] = {"castle ", "level ", "dragon ", "map ", "tile ", "KESTRAVELMODRIN ", "\r\n", "0123 "};
  Bytes out;
  // A fixed seed gives the same text on each run, so the size comparisons are repeatable.
  std::uint32_t state = 7;
  while (out.size() < n) {
    state = state * 1103515245u + 12345u;
    // Takes higher bits because the lowest three of such a generator repeat every 8 steps. From 7
    // the first state is 3429651764; shifted it is 52332, and modulo 8 that is 4, so the text
    // starts with "tile ".
    const char* w = words[(state >> 16) % 8];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  // The last word can overshoot by up to 15 bytes and is cut to give exactly n.
  out.resize(n);
  return out;
}

// --best is --lh5 with the smallest encoding, with --lh5 beside it as well:
// the same bytes back, in no more room, and in less on text. The question
// after a plain run recompresses as --lh5 does, and --best asks nothing.
TEST_F(RecompressEntryTest, BestRecompressesIntoNoMoreRoomThanLh5) {
  const struct {
    const char* label;
    Bytes data;
    bool smaller;  // --best must be strictly smaller
  } texts[] = {{"a short line", text_, false}, {"40,000 bytes of words", WordText(40000), true}};
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    bool own;
    const char* written;
  };
  // The in-place case must stay last: the others rewrite a.lzh as their input, and the comparison
  // after the loop needs the recompressed one. The --best case has its own window, so a question
  // there would be counted.
  const Case cases[] = {
      {"--lh5", {"conv", "--lh5", "a.lzh", "lh5.dat"}, false, "lh5.dat"},
      {"--best", {"conv", "--best", "a.lzh", "best.dat"}, true, "best.dat"},
      {"--best --lh5", {"conv", "--best", "--lh5", "a.lzh", "both.dat"}, false, "both.dat"},
      {"Y to the question", {"conv", "a.lzh", "asked.dat"}, true, "asked.dat"},
      {"--lh5 --best, in place", {"conv", "a.lzh", "--lh5", "--best"}, false, "a.lzh"},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.label);
    test::Fields f = Named("MAP.TXT");
    f.method = "-lh0-";
    f.crc = test::Crc16(t.data);
    const Bytes source = Concat({Member(f, {}, t.data), {0}});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      std::filesystem::remove(c.written);
      WriteFile("a.lzh", source);
      int keys = 0;
      const Outcome run = RunTool(c.arguments, Window(c.own, true, &keys));
      ASSERT_EQ(run.status, kExitSuccess) << run.err;
      // The label decides what is expected here, so renaming that case means changing this line
      // too.
      EXPECT_EQ(keys, std::string(c.label) == "Y to the question" ? 1 : 0);
      const TDecoded member = DecodeFirstMember(ReadFile(c.written));
      EXPECT_EQ(member.method, "-lh5-");
      EXPECT_TRUE(member.ok);
      EXPECT_EQ(member.data, t.data);
      EXPECT_EQ(member.crc, test::Crc16(t.data));
    }
    const Bytes best = ReadFile("best.dat");
    const Bytes lh5 = ReadFile("lh5.dat");
    // On a short line both encodings may come out the same size, so only the long text has to
    // shrink.
    EXPECT_LE(best.size(), lh5.size());
    if (t.smaller) EXPECT_LT(best.size(), lh5.size());
    // Compares whole files: neither adding --lh5, nor the order of the options, nor working in
    // place may change a byte.
    EXPECT_EQ(ReadFile("both.dat"), best);
    EXPECT_EQ(ReadFile("a.lzh"), best);
    EXPECT_EQ(ReadFile("asked.dat"), lh5);
  }
}

// A folder packed with --best: every file decodes back, in less room on text
// than the default packing takes.
TEST_F(RecompressEntryTest, BestPacksAFolderSmaller) {
  std::filesystem::create_directory("Castle");
  const Bytes text = WordText(30000);
  // Directly in the folder, so the member carries no folder header and DecodeFirstMember finds the
  // data right after the base header.
  WriteFile("Castle/LEVEL01.MAP", text);
  int keys = 0;
  ASSERT_EQ(RunTool({"conv", "Castle", "plain.dat"}, Window(false, false, &keys)).status, kExitSuccess);
  ASSERT_EQ(RunTool({"conv", "--best", "Castle", "best.dat"}, Window(false, false, &keys)).status, kExitSuccess);
  for (const char* name : {"plain.dat", "best.dat"}) {
    SCOPED_TRACE(name);
    const TDecoded member = DecodeFirstMember(ReadFile(name));
    EXPECT_EQ(member.method, "-lh5-");
    EXPECT_TRUE(member.ok);
    EXPECT_EQ(member.data, text);
    EXPECT_EQ(member.crc, test::Crc16(text));
  }
  EXPECT_LT(ReadFile("best.dat").size(), ReadFile("plain.dat").size());
}

TEST_F(RecompressEntryTest, AnExistingDatIsReplacedOnlyWhenNamedOrAnswered) {
  struct Case {
    const char* label;
    bool named;
    bool own;
    bool yes;
    int status;
    bool replaced;
    const char* says;
  };
  const Case cases[] = {
      {"own window, Y", false, true, true, kExitSuccess, true, "\"Castle.DAT\" exists. Replace it with a DAT packed "
                                                               "from the folder \"Castle\"? Press Y to replace it, "
                                                               "any other key to keep it as it is.\n"},
      {"own window, another key", false, true, false, kExitSuccess, false, "Nothing was changed.\n"},
      {"a shell, unnamed: refused", false, false, false, kExitOpenFailure, false,
       "ERROR: \"Castle.DAT\" exists already. To replace it with the folder's DAT, name it as the second path: "
       "lzhdat \"Castle\" \"Castle.DAT\"\n"},
      {"a shell, named: replaced", true, false, false, kExitSuccess, true, "Done! Packed 1 file of 5 bytes into "},
  };
  std::filesystem::create_directory("Castle");
  WriteFile("Castle/A.TXT", B("hello"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Put back for each case, since a run that replaces it would leave a real archive for the
    // next.
    WriteFile("Castle.DAT", B("the old DAT"));
    std::vector<std::string> arguments{"conv", "Castle"};
    // Naming the DAT stands in for the answer, so a shell run may replace it without a key.
    if (c.named) arguments.push_back("Castle.DAT");
    int keys = 0;
    const Outcome run = RunTool(arguments, Window(c.own, c.yes, &keys));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(keys, c.own ? 1 : 0);
    // Both streams are searched together, as the cases include questions, results and an error.
    EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
    const Bytes dat = ReadFile("Castle.DAT");
    if (!c.replaced) {
      EXPECT_EQ(dat, B("the old DAT"));
      // The old bytes are no archive, so there is nothing to decode.
      continue;
    }
    const TDecoded member = DecodeFirstMember(dat);
    EXPECT_EQ(member.method, "-lh5-");
    EXPECT_TRUE(member.ok);
    EXPECT_EQ(member.data, B("hello"));
    EXPECT_EQ(member.headerCrc, test::Crc16(B("hello")));
    // The name is stored in lower case though the file on disk is A.TXT.
    EXPECT_EQ(std::string(dat.begin() + 22, dat.begin() + 27), "a.txt");
    EXPECT_EQ(dat.back(), 0);
  }
}

// The member of a file in a subfolder, as LHA 2.13 lays it out
// (lha213__subdir.lzh): level 1, attribute 0x20, OS id M, a 0x02 header with
// the folder path as on disk, 0xFF after each part, then a 0x00 header CRC.
TEST_F(RecompressEntryTest, APackedMemberIsLaidOutAsTheDosArchiversDid) {
  std::filesystem::create_directories("Mod/SUBDIR/SUBDIR2");
  const Bytes text = B("hello world\n");
  WriteFile("Mod/SUBDIR/SUBDIR2/HELLO.TXT", text);
  int keys = 0;
  const Outcome run = RunTool({"conv", "Mod"}, Window(false, false, &keys));
  ASSERT_EQ(run.status, kExitSuccess) << run.err;
  const Bytes dat = ReadFile("Mod.DAT");
  // Guards the fixed offsets below, the last of which is 58.
  ASSERT_GT(dat.size(), 60u);
  EXPECT_EQ(dat[0], 25 + 9);
  EXPECT_EQ(std::string(dat.begin() + 2, dat.begin() + 7), "-lh5-");
  EXPECT_EQ(Le(dat, 11, 4), text.size());
  EXPECT_EQ(dat[19], 0x20);
  EXPECT_EQ(dat[20], 1);
  EXPECT_EQ(std::string(dat.begin() + 21, dat.begin() + 31), std::string("\x09hello.txt"));
  EXPECT_EQ(Le(dat, 31, 2), test::Crc16(text));
  EXPECT_EQ(dat[33], 'M');
  const Bytes path = B("SUBDIR\xffSUBDIR2\xff");
  // The size counts the type byte, the path and the next header's size field: 1 + 15 + 2 = 18.
  // Unlike the file name, the path keeps its case.
  EXPECT_EQ(Le(dat, 34, 2), 1 + path.size() + 2);
  const std::size_t chain = 36;
  EXPECT_EQ(dat[chain], 0x02);
  EXPECT_EQ(Bytes(dat.begin() + chain + 1, dat.begin() + static_cast<std::ptrdiff_t>(chain + 1 + path.size())), path);
  // 36 + 1 + 15 + 2 = 54; the two bytes before it hold this header's size, 5: type, CRC and next
  // size.
  const std::size_t crcHeader = chain + 1 + path.size() + 2;
  EXPECT_EQ(Le(dat, crcHeader - 2, 2), 5u);
  EXPECT_EQ(dat[crcHeader], 0x00);
  // A next size of zero ends the chain, and the packed data follows.
  EXPECT_EQ(Le(dat, crcHeader + 3, 2), 0u);
  Bytes head(dat.begin(), dat.begin() + static_cast<std::ptrdiff_t>(crcHeader + 5));
  const std::uint16_t stored = static_cast<std::uint16_t>(Le(head, crcHeader + 1, 2));
  // The header CRC is taken over all 59 header bytes with its own field as zero, so the stored
  // value has to be read out first.
  head[crcHeader + 1] = head[crcHeader + 2] = 0;
  EXPECT_EQ(stored, test::Crc16(head));
  // iCompSize counts the extended headers with the data.
  const std::uint32_t comp = Le(dat, 7, 4);
  // 36 is the base header, and the final 1 is the end byte. The two extended headers make up 18 +
  // 5 = 23 bytes of comp, and the rest is packed data.
  EXPECT_EQ(dat.size(), 36 + comp + 1);
  EXPECT_EQ(dat.back(), 0);
}

}  // namespace
}  // namespace lzhdat
