#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "support/stream/stream.h"
#include "unit/archive_builder.h"
#include "unit/test_support.h"

namespace lzhdat {
namespace {

using test::B;
using test::U;
using test::Bytes;
using test::Concat;
using test::ConsoleCapture;
using test::Fields;
using test::Member;
using test::MemberWithCrc;
using test::Named;
using test::ReadFile;
using test::WriteFile;

const Bytes kEnd{0};

Bytes Pattern(std::size_t count) {
  Bytes data(count);
  for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return data;
}

enum class Ending { kDone, kOpenFailure, kReadError, kWriteError };

struct Outcome {
  Ending ending;
  std::string out;
  std::string err;
};

Outcome RunPass(const std::function<bool()>& pass) {
  ConsoleCapture console;
  Ending ending = Ending::kDone;
  try {
    ending = pass() ? Ending::kDone : Ending::kOpenFailure;
  } catch (const TStreamReadException&) {
    ending = Ending::kReadError;
  } catch (const TStreamWriteException&) {
    ending = Ending::kWriteError;
  }
  return {ending, console.Stdout(), console.Stderr()};
}

class ConvertTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  Outcome InPlace(const std::string& path) {
    return RunPass([&] { return ConvertInPlace(U(path)); });
  }
  Outcome Copy(const std::string& source, const std::string& target) {
    return RunPass([&] { return ConvertToCopy(U(source), U(target)); });
  }

  std::string ModifyingLine(const std::string& path) { return "Modifying \"" + path + "\" ...\n\n"; }
  std::string CopyLines(const std::string& source, const std::string& target) {
    return "Reading from \"" + source + "\" ...\nWriting to \"" + target + "\" ...\n\n";
  }

  test::TempDir dir_;
};

TEST_F(ConvertTest, CopyTranscriptOfOneMember) {
  const Bytes data = Pattern(100);
  WriteFile(Path("in.lzh"), Concat({Member(Named("README.TXT"), {}, data), kEnd}));

  const Outcome run = Copy(Path("in.lzh"), Path("out.dat"));

  EXPECT_EQ(run.ending, Ending::kDone);
  EXPECT_EQ(run.out, CopyLines(Path("in.lzh"), Path("out.dat")) +
                         "Renaming \"README.TXT\" to \"readme.txt\"\n"
                         "Done!\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(Path("out.dat")), Concat({Member(Named("readme.txt"), {}, data), kEnd}));
}

// One member through both passes: the bytes it becomes and the lines it prints.
struct MemberCase {
  const char* label;
  Fields source;
  Fields expected;
  std::string lines;
};

Fields WithChecksum(Fields f, int checksum) {
  f.checksum = checksum;
  return f;
}
Fields WithMethod(Fields f, const std::string& method) {
  f.method = method;
  return f;
}
Fields WithTail(Fields f, const Bytes& tail) {
  f.tail = tail;
  return f;
}

TEST_F(ConvertTest, MemberStepInBothPasses) {
  const std::string warning = "  KDR might be unable to decompress that file properly!\n\n";
  const MemberCase cases[] = {
      {"upper-case name", Named("DATA\\A.BIN"), Named("data\\a.bin"),
       "Renaming \"DATA\\A.BIN\" to \"data\\a.bin\"\n"},
      {"lower-case name with a wrong checksum is repaired", WithChecksum(Named("a.txt"), 0x11), Named("a.txt"),
       "Renaming \"a.txt\" to \"a.txt\"\n"},
      {"stored method warns with the stored name", WithMethod(Named("Stored.TXT"), "-lh0-"),
       WithMethod(Named("stored.txt"), "-lh0-"),
       "Renaming \"Stored.TXT\" to \"stored.txt\"\n"
       "\nWarning: Stored.TXT is using compression method -lh0-\n" + warning},
      {"method compared with case", WithMethod(Named("X"), "-LH5-"), WithMethod(Named("x"), "-LH5-"),
       "Renaming \"X\" to \"x\"\n\nWarning: X is using compression method -LH5-\n" + warning},
      {"Latin-1 capitals change, the multiplication sign stays", Named("\xC4\xD7\xDE\xDF.Z"),
       Named("\xE4\xD7\xFE\xDF.z"), "Renaming \"\xC4\xD7\xDE\xDF.Z\" to \"\xE4\xD7\xFE\xDF.z\"\n"},
      {"empty name", Named(""), Named(""), "Renaming \"\" to \"\"\n"},
      {"padding after the fixed fields is kept and summed", WithTail(Named("T.TXT"), {0x00, 0x7F, 0xFF}),
       WithTail(Named("t.txt"), {0x00, 0x7F, 0xFF}), "Renaming \"T.TXT\" to \"t.txt\"\n"},
  };
  const Bytes data = Pattern(40);
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes source = Concat({Member(c.source, {}, data), kEnd});
    const Bytes expected = Concat({Member(c.expected, {}, data), kEnd});

    WriteFile(Path("a.lzh"), source);
    const Outcome inPlace = InPlace(Path("a.lzh"));
    EXPECT_EQ(inPlace.ending, Ending::kDone);
    EXPECT_EQ(inPlace.out, ModifyingLine(Path("a.lzh")) + c.lines + "Done!\n");
    EXPECT_EQ(inPlace.err, "");
    EXPECT_EQ(ReadFile(Path("a.lzh")), expected);

    WriteFile(Path("a.lzh"), source);
    const Outcome copy = Copy(Path("a.lzh"), Path("b.dat"));
    EXPECT_EQ(copy.ending, Ending::kDone);
    EXPECT_EQ(copy.out, CopyLines(Path("a.lzh"), Path("b.dat")) + c.lines + "Done!\n");
    EXPECT_EQ(copy.err, "");
    EXPECT_EQ(ReadFile(Path("b.dat")), expected);
    EXPECT_EQ(ReadFile(Path("a.lzh")), source);
  }
}

// Damaged archives: the bytes of every file afterwards are in the table of
// tests/hostile/run_hostile.py, the transcripts and exit statuses in
// tests/e2e/cases.json. Here: where inside a cut member each pass stops.

// A copy moves member data in 4096-byte chunks, each read in full before it is
// written, so a member cut short leaves its header, its chain when the header
// CRC is stored in it, and the whole chunks read before the short one. In
// place never reads member data: the header is rewritten, the data stays.
TEST_F(ConvertTest, CutMemberStopsAfterTheWholeChunksReadBeforeTheShortOne) {
  constexpr std::size_t kChunk = 4096;
  struct CutCase {
    const char* label;
    bool crc;            // a type-0x00 chain of 5 bytes before the data
    std::size_t stated;  // data bytes the header counts
    std::size_t held;    // data bytes the file holds
    std::size_t copied;  // data bytes the copy gets
  };
  const CutCase cases[] = {
      {"no data at all", false, 10000, 0, 0},
      {"one byte short of a chunk", false, 10000, kChunk - 1, 0},
      {"exactly one chunk", false, 10000, kChunk, kChunk},
      {"inside the third chunk", false, 10000, 9000, 2 * kChunk},
      {"one byte short in the last, partial chunk", false, 5000, 4999, kChunk},
      {"chain, then one byte short of a chunk", true, 10000, kChunk - 1, 0},
      {"chain, then 3 bytes into the second chunk", true, 10000, kChunk + 3, kChunk},
  };
  const Bytes first = Member(Named("FIRST"), {}, Pattern(10));
  const Bytes firstLower = Member(Named("first"), {}, Pattern(10));
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes data = Pattern(c.stated);
    const auto cut = [&](const Bytes& member) {
      const std::size_t dataStart = member.size() - c.stated;
      return Bytes(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(dataStart + c.held));
    };
    const auto whole = [&](const char* name) {
      return c.crc ? MemberWithCrc(Named(name), data) : Member(Named(name), {}, data);
    };
    const Bytes source = Concat({first, cut(whole("CUT.BIN"))});
    const Bytes converted = cut(whole("cut.bin"));
    const Bytes copied(converted.begin(),
                       converted.end() - static_cast<std::ptrdiff_t>(c.held - c.copied));

    WriteFile(Path("a.lzh"), source);
    EXPECT_EQ(Copy(Path("a.lzh"), Path("b.dat")).ending, Ending::kReadError);
    EXPECT_EQ(ReadFile(Path("b.dat")), Concat({firstLower, copied}));

    EXPECT_EQ(InPlace(Path("a.lzh")).ending, Ending::kReadError);
    EXPECT_EQ(ReadFile(Path("a.lzh")), Concat({firstLower, converted}));
  }
}

TEST_F(ConvertTest, OpenFailuresAreReportedAndNothingIsWritten) {
  const std::string missing = Path("missing.lzh");
  const Outcome inPlace = InPlace(missing);
  EXPECT_EQ(inPlace.ending, Ending::kOpenFailure);
  EXPECT_EQ(inPlace.out, "");
  EXPECT_EQ(inPlace.err, "ERROR: could not open \"" + missing + "\"\n");
  EXPECT_FALSE(test::FileExists(missing));

  const Outcome noSource = Copy(missing, Path("b.dat"));
  EXPECT_EQ(noSource.ending, Ending::kOpenFailure);
  EXPECT_EQ(noSource.out, "");
  EXPECT_EQ(noSource.err, "ERROR: could not read \"" + missing + "\"\n");
  EXPECT_FALSE(test::FileExists(Path("b.dat")));

  WriteFile(Path("a.lzh"), kEnd);
  const std::string noFolder = Path("no/such/folder/b.dat");
  const Outcome noTarget = Copy(Path("a.lzh"), noFolder);
  EXPECT_EQ(noTarget.ending, Ending::kOpenFailure);
  EXPECT_EQ(noTarget.out, "Reading from \"" + Path("a.lzh") + "\" ...\n");
  EXPECT_EQ(noTarget.err, "ERROR: could not open \"" + noFolder + "\"\n");
}

TEST_F(ConvertTest, ReadOnlyArchiveServesOnlyAsASource) {
  const Bytes source = Concat({Member(Named("A.TXT"), {}, B("abc")), kEnd});
  WriteFile(Path("a.lzh"), source);
  ASSERT_EQ(::chmod(Path("a.lzh").c_str(), 0444), 0);
#ifdef _WIN32
  if (std::FILE* probe = std::fopen(Path("a.lzh").c_str(), "r+b")) {
    std::fclose(probe);
    GTEST_SKIP() << "read-only files open for writing here (Wine run as root)";
  }
#endif

  const auto check = [&] {
    const Outcome inPlace = InPlace(Path("a.lzh"));
    EXPECT_EQ(inPlace.ending, Ending::kOpenFailure);
    EXPECT_EQ(inPlace.err, "ERROR: could not open \"" + Path("a.lzh") + "\"\n");
    EXPECT_EQ(ReadFile(Path("a.lzh")), source);
    EXPECT_EQ(Copy(Path("a.lzh"), Path("b.dat")).ending, Ending::kDone);
    EXPECT_EQ(ReadFile(Path("b.dat")), Concat({Member(Named("a.txt"), {}, B("abc")), kEnd}));
  };
#ifndef _WIN32
  if (::geteuid() == 0) {
    // Root may write to a read-only file: check as an ordinary user, in a child.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
    EXPECT_EXIT(
        {
          if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
          check();
          std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    return;
  }
#endif
  check();
}

// The few bytes of a small copy stay in the C library's buffer until close,
// so the full disk shows only then; the run must not claim success.
TEST_F(ConvertTest, WriteOutFailureOnCloseIsAWriteError) {
  if (!test::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteFile(Path("a.lzh"), Concat({Member(Named("A.TXT"), {}, B("abc")), kEnd}));
  const Outcome run = Copy(Path("a.lzh"), "/dev/full");
  EXPECT_EQ(run.ending, Ending::kWriteError);
  EXPECT_EQ(run.out.find("Done!"), std::string::npos);
}

// For any archive that converts without error, the copy is the in-place
// result up to and including its end marker, and converting again changes
// nothing.
TEST_F(ConvertTest, CopyEqualsInPlaceResultAndConversionIsStable) {
  Fields padded = Named("PADDED.BIN");
  padded.tail = {1, 2, 3, 4};
  Fields stored = Named("Stored");
  stored.method = "-lh0-";
  const std::vector<std::pair<const char*, Bytes>> archives = {
      {"end marker only", kEnd},
      {"several members",
       Concat({Member(Named("A.TXT"), {}, Pattern(1)), Member(Named("EMPTY"), {}, {}),
               Member(Named("BIG.DAT"), {}, Pattern(3 * 4096 + 17)), Member(stored, {}, Pattern(4096)), kEnd})},
      {"padded header", Concat({Member(padded, {}, Pattern(50)), Member(Named("NEXT"), {}, Pattern(5)), kEnd})},
      {"header CRC", Concat({MemberWithCrc(Named("CRC.TXT"), Pattern(70)), MemberWithCrc(Named("ZZ"), {}), kEnd})},
      {"trailing bytes", Concat({Member(Named("T"), {}, B("t")), kEnd, B("after the end")})},
  };
  for (const auto& [label, archive] : archives) {
    SCOPED_TRACE(label);
    WriteFile(Path("in_place.lzh"), archive);
    WriteFile(Path("source.lzh"), archive);
    ASSERT_EQ(InPlace(Path("in_place.lzh")).ending, Ending::kDone);
    ASSERT_EQ(Copy(Path("source.lzh"), Path("copy.dat")).ending, Ending::kDone);

    const Bytes inPlace = ReadFile(Path("in_place.lzh"));
    const Bytes copy = ReadFile(Path("copy.dat"));
    ASSERT_LE(copy.size(), inPlace.size());
    EXPECT_EQ(copy, Bytes(inPlace.begin(), inPlace.begin() + static_cast<std::ptrdiff_t>(copy.size())));
    EXPECT_EQ(copy.back(), 0);

    ASSERT_EQ(InPlace(Path("copy.dat")).ending, Ending::kDone);
    EXPECT_EQ(ReadFile(Path("copy.dat")), copy);
  }
}

}  // namespace
}  // namespace lzhdat
