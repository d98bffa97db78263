#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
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
using test::BaseHeader;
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

TEST_F(ConvertTest, SingleEndMarker) {
  WriteFile(Path("a.lzh"), kEnd);
  const Outcome inPlace = InPlace(Path("a.lzh"));
  EXPECT_EQ(inPlace.ending, Ending::kDone);
  EXPECT_EQ(inPlace.out, ModifyingLine(Path("a.lzh")) + "Done!\n");
  EXPECT_EQ(ReadFile(Path("a.lzh")), kEnd);

  const Outcome copy = Copy(Path("a.lzh"), Path("b.dat"));
  EXPECT_EQ(copy.ending, Ending::kDone);
  EXPECT_EQ(copy.out, CopyLines(Path("a.lzh"), Path("b.dat")) + "Done!\n");
  EXPECT_EQ(ReadFile(Path("b.dat")), kEnd);
}

TEST_F(ConvertTest, EmptyFileIsAReadError) {
  WriteFile(Path("a.lzh"), {});
  const Outcome inPlace = InPlace(Path("a.lzh"));
  EXPECT_EQ(inPlace.ending, Ending::kReadError);
  EXPECT_EQ(inPlace.out, ModifyingLine(Path("a.lzh")));
  EXPECT_EQ(ReadFile(Path("a.lzh")), Bytes{});

  const Outcome copy = Copy(Path("a.lzh"), Path("b.dat"));
  EXPECT_EQ(copy.ending, Ending::kReadError);
  EXPECT_EQ(copy.out, CopyLines(Path("a.lzh"), Path("b.dat")));
  ASSERT_TRUE(test::FileExists(Path("b.dat")));
  EXPECT_EQ(ReadFile(Path("b.dat")), Bytes{});
}

TEST_F(ConvertTest, BytesAfterTheEndMarkerStayInPlaceAndAreDroppedFromACopy) {
  const Bytes trailer = Concat({B("junk"), Member(Named("LATER.TXT"), {}, B("xyz")), kEnd});
  WriteFile(Path("a.lzh"), Concat({Member(Named("A.TXT"), {}, B("abc")), kEnd, trailer}));

  EXPECT_EQ(Copy(Path("a.lzh"), Path("b.dat")).ending, Ending::kDone);
  EXPECT_EQ(ReadFile(Path("b.dat")), Concat({Member(Named("a.txt"), {}, B("abc")), kEnd}));

  EXPECT_EQ(InPlace(Path("a.lzh")).ending, Ending::kDone);
  EXPECT_EQ(ReadFile(Path("a.lzh")), Concat({Member(Named("a.txt"), {}, B("abc")), kEnd, trailer}));
}

TEST_F(ConvertTest, MissingEndMarkerConvertsEveryMemberThenFails) {
  const Bytes one = Pattern(30);
  const Bytes two = Pattern(5000);
  WriteFile(Path("a.lzh"), Concat({Member(Named("ONE"), {}, one), Member(Named("TWO"), {}, two)}));
  const Bytes converted = Concat({Member(Named("one"), {}, one), Member(Named("two"), {}, two)});

  const Outcome copy = Copy(Path("a.lzh"), Path("b.dat"));
  EXPECT_EQ(copy.ending, Ending::kReadError);
  EXPECT_EQ(copy.out, CopyLines(Path("a.lzh"), Path("b.dat")) +
                          "Renaming \"ONE\" to \"one\"\nRenaming \"TWO\" to \"two\"\n");
  EXPECT_EQ(ReadFile(Path("b.dat")), converted);

  const Outcome inPlace = InPlace(Path("a.lzh"));
  EXPECT_EQ(inPlace.ending, Ending::kReadError);
  EXPECT_EQ(inPlace.out.find("Done!"), std::string::npos);
  EXPECT_EQ(ReadFile(Path("a.lzh")), converted);
}

// The copy moves data in 4096-byte chunks, each read in full before it is
// written, so a cut member leaves only its whole chunks behind.
TEST_F(ConvertTest, CutMemberLeavesEarlierMembersAndWholeChunks) {
  const Bytes first = Pattern(10);
  const Bytes cut = Pattern(9000);
  Fields f = Named("CUT.BIN");
  f.compSize = 10000;
  Fields lower = f;
  lower.name = B("cut.bin");
  WriteFile(Path("a.lzh"), Concat({Member(Named("FIRST"), {}, first), BaseHeader(f), cut}));

  const Outcome copy = Copy(Path("a.lzh"), Path("b.dat"));
  EXPECT_EQ(copy.ending, Ending::kReadError);
  EXPECT_EQ(copy.out.find("Done!"), std::string::npos);
  EXPECT_EQ(ReadFile(Path("b.dat")),
            Concat({Member(Named("first"), {}, first), BaseHeader(lower), Bytes(cut.begin(), cut.begin() + 8192)}));

  const Outcome inPlace = InPlace(Path("a.lzh"));
  EXPECT_EQ(inPlace.ending, Ending::kReadError);
  EXPECT_EQ(ReadFile(Path("a.lzh")), Concat({Member(Named("first"), {}, first), BaseHeader(lower), cut}));
}

// A negative size would walk the in-place pass back over rewritten headers.
TEST_F(ConvertTest, NegativeMemberSizeIsDamageBeforeThatMemberIsWritten) {
  const Bytes good = Member(Named("GOOD"), {}, B("data"));
  const Bytes goodLower = Member(Named("good"), {}, B("data"));
  const std::int32_t backToItself = -(static_cast<std::int32_t>(BaseHeader(Named("BAD")).size()));
  for (const std::int32_t size : {-1, backToItself, -static_cast<std::int32_t>(good.size()) + backToItself, INT_MIN}) {
    SCOPED_TRACE(size);
    Fields bad = Named("BAD");
    bad.compSize = size;
    const Bytes source = Concat({good, BaseHeader(bad), B("data"), kEnd});

    WriteFile(Path("a.lzh"), source);
    const Outcome inPlace = InPlace(Path("a.lzh"));
    EXPECT_EQ(inPlace.ending, Ending::kReadError);
    EXPECT_EQ(inPlace.out.find("Done!"), std::string::npos);
    EXPECT_EQ(ReadFile(Path("a.lzh")), Concat({goodLower, BaseHeader(bad), B("data"), kEnd}));

    WriteFile(Path("a.lzh"), source);
    EXPECT_EQ(Copy(Path("a.lzh"), Path("b.dat")).ending, Ending::kReadError);
    EXPECT_EQ(ReadFile(Path("b.dat")), goodLower);
  }
}

TEST_F(ConvertTest, InPlaceOffsetPastTwoGigabytesIsDamage) {
  Fields f = Named("HUGE");
  f.compSize = INT_MAX - 10;
  WriteFile(Path("a.lzh"), Concat({Member(Named("A"), {}, B("12")), BaseHeader(f), B("tiny"), kEnd}));
  const Outcome run = InPlace(Path("a.lzh"));
  EXPECT_EQ(run.ending, Ending::kReadError);
  EXPECT_EQ(run.out.find("Done!"), std::string::npos);
}

TEST_F(ConvertTest, HeaderSizeTooSmallForItsNameIsAWriteError) {
  Fields shortHeader = Named("LONGNAME.TXT");
  shortHeader.headerSize = 25 + 12 - 1;
  const Bytes source =
      Concat({Member(Named("OK"), {}, B("x")), Member(shortHeader, {}, B("abc")), kEnd});

  WriteFile(Path("a.lzh"), source);
  EXPECT_EQ(InPlace(Path("a.lzh")).ending, Ending::kWriteError);
  EXPECT_EQ(ReadFile(Path("a.lzh")),
            Concat({Member(Named("ok"), {}, B("x")), Member(shortHeader, {}, B("abc")), kEnd}));

  WriteFile(Path("a.lzh"), source);
  EXPECT_EQ(Copy(Path("a.lzh"), Path("b.dat")).ending, Ending::kWriteError);
  EXPECT_EQ(ReadFile(Path("b.dat")), Member(Named("ok"), {}, B("x")));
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
