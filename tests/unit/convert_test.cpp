/*
 * Runs both conversion passes over archives built in memory and checks how the pass ended, what it
 * printed and which bytes it left on disk. A test writes a source file into the fixture's
 * temporary folder, calls InPlace or Copy, and compares the returned Outcome and the files with
 * expected values from the same builders. RunPass turns a return value or an exception into an
 * Ending while the console is captured. An in-place pass changes its source, so tests that run
 * both passes on one file either copy first or write the source again.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/level1_member.h"
#include "convert/member_reader.h"
#include "support/stream/stream.h"
#include "support/text/console.h"
#include "unit/archive_builder.h"
#include "unit/test_support.h"

namespace lzhdat {
namespace {

using test::B;
using test::U;
using test::Bytes;
using test::Concat;
using test::Ext;
using test::ConsoleCapture;
using test::Fields;
using test::Member;
using test::MemberWithCrc;
using test::Named;
using test::ReadFile;
using test::WriteFile;

// A zero where the next header would begin marks the end of an archive. Tests leave it out on
// purpose to build an archive that simply stops.
const Bytes kEnd{0};

// The i / 251 term keeps the data from repeating every 256 bytes. Byte 0 is 0, while byte 4096 is
// 28672 + 16, which is 16 after the cast, so a 4096-byte chunk that is copied twice, skipped or
// swapped shows up in a comparison.
Bytes Pattern(std::size_t count) {
  Bytes data(count);
  for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return data;
}

// kOpenFailure is the one failure a pass reports by returning false; the three error values stand
// for exceptions.
enum class Ending { kDone, kOpenFailure, kReadError, kWriteError, kOtherError };

// One run of a pass, held by value so that it can be checked once the console capture is over.
struct Outcome {
  Ending ending;
  std::string out;
  std::string err;
  String error;  // the text of any error raised
};

// Handlers are tried in order, so the read and write errors stand ahead of the general TException.
// An exception of an unrelated type is not caught here and leaves through the test.
Outcome RunPass(const std::function<bool()>& pass) {
  ConsoleCapture console;
  Ending ending = Ending::kDone;
  String error;
  try {
    ending = pass() ? Ending::kDone : Ending::kOpenFailure;
  } catch (const TStreamReadException&) {
    ending = Ending::kReadError;
  } catch (const TStreamWriteException&) {
    ending = Ending::kWriteError;
  } catch (const TException& other) {
    ending = Ending::kOtherError;
    // Only this branch keeps the text. After a read or write error the error field stays empty, so
    // a test of the message must expect kOtherError.
    error = other.ToString();
  }
  // The captured text is fetched while console still exists; the Outcome then no longer depends on
  // it.
  return {ending, console.Stdout(), console.Stderr(), error};
}

// GoogleTest makes a new fixture object for each test, and with it a new dir_, so tests can all
// use names such as a.lzh without meeting each other's files.
class ConvertTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // The tests work with byte strings while the converter takes String, so paths go through U on
  // the way in and Shown on the way back into expected messages.
  Outcome InPlace(const std::string& path) {
    return RunPass([&] { return ConvertInPlace(U(path)); });
  }
  Outcome Copy(const std::string& source, const std::string& target) {
    return RunPass([&] { return ConvertToCopy(U(source), U(target)); });
  }

  // A path in quotes as the messages show it, with the system's separator.
  static std::string Shown(const std::string& path) { return StringToBytes(ShownPath(U(path))); }
  // The heading ends with an empty line, and the lines of the members follow it directly. A copy
  // that cannot open its target prints only the first line of CopyLines, so that case spells its
  // line out instead.
  std::string ModifyingLine(const std::string& path) { return "Modifying " + Shown(path) + " ...\n\n"; }
  std::string CopyLines(const std::string& source, const std::string& target) {
    return "Reading from " + Shown(source) + " ...\nWriting to " + Shown(target) + " ...\n\n";
  }

  test::TempDir dir_;
};

// The simplest complete run: one member whose name changes case. The chain is empty and the data
// are 100 bytes, so a failure here points at the basic copy and not at chunks or extended headers.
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

// The three helpers take Fields by value and return the changed copy, so calls can be nested
// inside the case table without altering a shared object.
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

// Both passes must give the same member bytes and the same member lines; only the headings differ.
// The warning quotes the name as stored, not the lower-cased one, and any method other than
// exactly -lh5- sets it off.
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
    // Built from the lower-case name rather than by patching the source, so the expected header
    // has the checksum that belongs to the new name.
    const Bytes expected = Concat({Member(c.expected, {}, data), kEnd});

    WriteFile(Path("a.lzh"), source);
    const Outcome inPlace = InPlace(Path("a.lzh"));
    EXPECT_EQ(inPlace.ending, Ending::kDone);
    EXPECT_EQ(inPlace.out, ModifyingLine(Path("a.lzh")) + c.lines + "Done!\n");
    EXPECT_EQ(inPlace.err, "");
    EXPECT_EQ(ReadFile(Path("a.lzh")), expected);

    // The in-place pass has just converted a.lzh, so the original must be put back before the copy
    // is tested.
    WriteFile(Path("a.lzh"), source);
    const Outcome copy = Copy(Path("a.lzh"), Path("b.dat"));
    EXPECT_EQ(copy.ending, Ending::kDone);
    EXPECT_EQ(copy.out, CopyLines(Path("a.lzh"), Path("b.dat")) + c.lines + "Done!\n");
    EXPECT_EQ(copy.err, "");
    EXPECT_EQ(ReadFile(Path("b.dat")), expected);
    // A copy must leave its source as it was, capitals and wrong checksums included.
    EXPECT_EQ(ReadFile(Path("a.lzh")), source);
  }
}

// A level-1 chain too long to hold stays in the source and is walked there as
// it is copied: the limit of 2^31 - 1 holds for it as for a member held whole,
// and the file never passes it.
TEST_F(ConvertTest, ALongChainKeptInTheSourceStopsAtTheLastPosition) {
  constexpr std::int32_t kLast = std::numeric_limits<std::int32_t>::max();
  // Each comment makes an extended header of 40003 bytes: one for the type, 40000 of data, two for
  // the next size. Two of them put the member at a little over 80000 bytes, between the two
  // amounts of room tried below.
  const Bytes comment(40000, 'c');
  const Bytes source = Concat({test::Level1Member(Named("LONG.TXT"), {{0x00, {0, 0}}, {0x3F, comment}, {0x3F, comment}},
                                                  B("data")),
                               Bytes{0}});
  TBankStream from(source);
  for (const std::int32_t room : {1000, 100000}) {
    SCOPED_TRACE(testing::Message() << room << " bytes left before the last position");
    // The round before has moved the shared source stream, so it goes back to the member's start.
    from.Seek(0);
    auto target = OpenFileStream(U(Path("big.dat")), TOpenMode::kWrite);
    ASSERT_NE(target, nullptr);
    // Seeking close to the last position spares the test from writing two gigabytes. The ASSERT
    // matters: if the seek stopped short, there would be room enough and the limit would never be
    // met.
    ASSERT_EQ(target->Seek(kLast - room), kLast - room);
    THeaderStart start;
    TMember member;
    TMemberReader reader;
    TMemberWriter writer;
    ASSERT_TRUE(ReadHeaderStart(from, false, start));
    reader.Read(from, start, member);
    // Guards the purpose of the test. Were the chain held in memory, the checks below could pass
    // without the walk through the source being tried at all.
    ASSERT_EQ(member.place, TChainPlace::kInSource);
    // With 1000 bytes of room the member of some 80000 cannot fit and must be refused before its
    // first byte; with 100000 it fits. The size counts the end marker too, which is not written
    // here, but one byte does not change either answer.
    if (room < static_cast<std::int32_t>(source.size())) {
      EXPECT_THROW(writer.Write(from, *target, member), TStreamLimitException);
      EXPECT_EQ(target->Pos(), kLast - room) << "nothing of the member is written";
    } else {
      EXPECT_NO_THROW(writer.Write(from, *target, member));
    }
    // Closes the file, so that buffered bytes are out before its size is taken and the file can be
    // removed for the next round.
    target.reset();
    EXPECT_LE(std::filesystem::file_size(Path("big.dat")), static_cast<std::uintmax_t>(kLast));
    std::filesystem::remove(Path("big.dat"));
  }
}

// Damaged archives: the bytes of every file afterwards are in the table of
// tests/hostile/run_hostile.py, the transcripts and exit statuses in
// tests/e2e/cases.json. Here: where inside a cut member each pass stops.

#ifndef _WIN32
// What a copy writes before it fails, as a target that is no file (a FIFO)
// receives it. Its reader is open before the copy starts, so that the copy's
// open does not wait; the pipe holds what the copy writes, which stays under
// its capacity, so that no write waits either.
Bytes CopyThroughFifo(const std::string& source, const std::string& fifo, Ending* ending) {
  constexpr std::size_t kPipeCapacity = 65536;
  // The source's size stands in for that of the copy, which holds only for archives whose
  // conversion does not make them longer, such as the level-1 ones used here. A copy beyond the
  // capacity would wait forever, since nothing reads until it has returned.
  if (test::ReadFile(source).size() >= kPipeCapacity) throw std::runtime_error("source too large for the pipe");
  // mkfifo fails if the name exists, so the unlink at the end is what lets the next case use the
  // same path.
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + fifo);
  // Without O_NONBLOCK, opening a FIFO for reading waits for a writer, and this one starts only on
  // the next step, in the same thread.
  const int in = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (in < 0) throw std::runtime_error("cannot open " + fifo);
  *ending = RunPass([&] { return ConvertToCopy(U(source), U(fifo)); }).ending;
  Bytes received;
  std::uint8_t buffer[4096];
  // The copy has finished by now, so the loop takes what the pipe holds and stops at the first
  // read that gives 0 or fails.
  for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + n);
  ::close(in);
  ::unlink(fifo.c_str());
  return received;
}
#endif

// A copy moves member data in 4096-byte chunks, each read in full before it is
// written, so a member cut short leaves its header, its chain when the header
// CRC is stored in it, and the whole chunks read before the short one; any
// other chain counts in the chunks as the member's bytes. In place never
// reads member data: the header is rewritten, the data stays.
TEST_F(ConvertTest, CutMemberStopsAfterTheWholeChunksReadBeforeTheShortOne) {
  constexpr std::size_t kChunk = 4096;
  enum class Chain { kNone, kCrc, kPlain };  // kCrc, kPlain: 5 bytes before the data
  // stated and held differ on purpose: the header promises stated bytes and the file ends after
  // held of them. copied leaves out the base header, which gets through in each case.
  struct CutCase {
    const char* label;
    Chain chain;
    std::size_t stated;  // data bytes the header counts
    std::size_t held;    // data bytes the file holds
    std::size_t copied;  // bytes after the base header the copy gets
  };
  // For example, 9000 bytes held are two whole chunks and 808 bytes, so 8192 are copied. With 4999
  // of 5000, the last chunk wants 904 bytes and finds 903, so only the first 4096 arrive. A plain
  // chain shifts the border by its 5 bytes: 4091 data bytes fill a chunk, 4090 do not.
  const CutCase cases[] = {
      {"no data at all", Chain::kNone, 10000, 0, 0},
      {"one byte short of a chunk", Chain::kNone, 10000, kChunk - 1, 0},
      {"exactly one chunk", Chain::kNone, 10000, kChunk, kChunk},
      {"inside the third chunk", Chain::kNone, 10000, 9000, 2 * kChunk},
      {"one byte short in the last, partial chunk", Chain::kNone, 5000, 4999, kChunk},
      {"CRC chain, then one byte short of a chunk", Chain::kCrc, 10000, kChunk - 1, 5},
      {"CRC chain, then 3 bytes into the second chunk", Chain::kCrc, 10000, kChunk + 3, 5 + kChunk},
      {"chain without a CRC, one byte short of a chunk with it", Chain::kPlain, 10000, kChunk - 6, 0},
      {"chain without a CRC, a chunk with it", Chain::kPlain, 10000, kChunk - 5, kChunk},
  };
  // A sound member in front shows that what was converted before the damage stays converted in
  // both passes.
  const Bytes first = Member(Named("FIRST"), {}, Pattern(10));
  const Bytes firstLower = Member(Named("first"), {}, Pattern(10));
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes data = Pattern(c.stated);
    // The data are the last bytes of a built member, so taking stated from its size gives their
    // start. The cut comes after building, so the header still counts the full length.
    const auto cut = [&](const Bytes& member) {
      const std::size_t dataStart = member.size() - c.stated;
      return Bytes(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(dataStart + c.held));
    };
    const auto whole = [&](const char* name) {
      if (c.chain == Chain::kCrc) return MemberWithCrc(Named(name), data);
      if (c.chain == Chain::kNone) return Member(Named(name), {}, data);
      // A chain of one 0x40 header without a CRC header. The 5 bytes are its type, two of data and
      // two for the next size; the 0 given to ExtHeader ends the chain.
      Fields f = Named(name);
      f.extSize = 5;
      return Member(f, test::ExtHeader(0x40, {0x20, 0x00}, 0), data);
    };
    const Bytes source = Concat({first, cut(whole("CUT.BIN"))});
    const Bytes converted = cut(whole("cut.bin"));
    // The case of the name does not change the length, and a chain lies behind the base header, so
    // this one size serves all three kinds of chain.
    const std::size_t base = test::BaseHeader(Named("cut.bin")).size();

    WriteFile(Path("a.lzh"), source);
#ifndef _WIN32
    Ending ending = Ending::kDone;
    EXPECT_EQ(CopyThroughFifo(Path("a.lzh"), Path("fifo"), &ending),
              Concat({firstLower, Bytes(converted.begin(), converted.begin() + static_cast<std::ptrdiff_t>(base + c.copied))}));
    EXPECT_EQ(ending, Ending::kReadError);
#endif

    EXPECT_EQ(InPlace(Path("a.lzh")).ending, Ending::kReadError);
    // In place the cut member's header is converted as well and the bytes it still has stay, so
    // the result is longer than what the copy delivered.
    EXPECT_EQ(ReadFile(Path("a.lzh")), Concat({firstLower, converted}));
  }
}

// The pass's own line comes first; why the open failed, on the line after
// it, is tested with the reasons themselves.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

// Three places to fail: the archive of an in-place run, the source of a copy and the target of a
// copy. The output shows how far the run came, since a heading line appears only once its file is
// open.
TEST_F(ConvertTest, OpenFailuresAreReportedAndNothingIsWritten) {
  const std::string missing = Path("missing.lzh");
  const Outcome inPlace = InPlace(missing);
  EXPECT_EQ(inPlace.ending, Ending::kOpenFailure);
  EXPECT_EQ(inPlace.out, "");
  // FirstLine needs the line end: without one, find gives npos, adding 1 wraps to 0 and the result
  // is empty, so a message that lacks its newline fails here.
  EXPECT_EQ(FirstLine(inPlace.err), "ERROR: could not open " + Shown(missing) + "\n");
  // The archive is opened for change, not created; a mistyped name must not leave an empty file
  // behind.
  EXPECT_FALSE(test::FileExists(missing));

  const Outcome noSource = Copy(missing, Path("b.dat"));
  EXPECT_EQ(noSource.ending, Ending::kOpenFailure);
  EXPECT_EQ(noSource.out, "");
  EXPECT_EQ(FirstLine(noSource.err), "ERROR: could not read " + Shown(missing) + "\n");
  // The source is tried first, so a missing one must not cost the user a new or emptied target.
  EXPECT_FALSE(test::FileExists(Path("b.dat")));

  WriteFile(Path("a.lzh"), kEnd);
  const std::string noFolder = Path("no/such/folder/b.dat");
  const Outcome noTarget = Copy(Path("a.lzh"), noFolder);
  EXPECT_EQ(noTarget.ending, Ending::kOpenFailure);
  // The source did open, so its line is out; the line for the target and the empty line after it
  // are not.
  EXPECT_EQ(noTarget.out, "Reading from " + Shown(Path("a.lzh")) + " ...\n");
  EXPECT_EQ(FirstLine(noTarget.err), "ERROR: could not open " + Shown(noFolder) + "\n");
}

TEST_F(ConvertTest, ReadOnlyArchiveServesOnlyAsASource) {
  const Bytes source = Concat({Member(Named("A.TXT"), {}, B("abc")), kEnd});
  WriteFile(Path("a.lzh"), source);
  ASSERT_EQ(::chmod(Path("a.lzh").c_str(), 0444), 0);
#ifdef _WIN32
  // Tries the very access the in-place pass needs. Where the system grants it despite the
  // read-only mode, the refusal cannot be tested.
  if (std::FILE* probe = std::fopen(Path("a.lzh").c_str(), "r+b")) {
    std::fclose(probe);
    GTEST_SKIP() << "read-only files open for writing here (Wine run as root)";
  }
#endif

  // Kept in a lambda so that it can be run under another user: root is not held back by mode 0444,
  // and the in-place pass would then succeed.
  const auto check = [&] {
    const Outcome inPlace = InPlace(Path("a.lzh"));
    EXPECT_EQ(inPlace.ending, Ending::kOpenFailure);
    EXPECT_EQ(FirstLine(inPlace.err), "ERROR: could not open " + Shown(Path("a.lzh")) + "\n");
    EXPECT_EQ(ReadFile(Path("a.lzh")), source);
    EXPECT_EQ(Copy(Path("a.lzh"), Path("b.dat")).ending, Ending::kDone);
    EXPECT_EQ(ReadFile(Path("b.dat")), Concat({Member(Named("a.txt"), {}, B("abc")), kEnd}));
  };
#ifndef _WIN32
  // Where the check runs as an ordinary user, who must reach the folder.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
#endif
  test::CheckAsOrdinaryUser(check);
}

// The few bytes of a small copy stay in the C library's buffer until close,
// so the full disk shows only then; the run must not claim success.
TEST_F(ConvertTest, WriteOutFailureOnCloseIsAWriteError) {
  // /dev/full accepts an open and fails writes with a full-disk error, but not every system has
  // it.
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
  // The sizes sit on the chunk borders: no data, a single byte, exactly 4096, and 3 * 4096 + 17,
  // which is three whole chunks and a short one.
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
    // An ASSERT, because the next line takes copy.size() bytes from inPlace and would run past its
    // end if the copy were longer. The copy may be shorter: in the last archive it stops at the
    // end marker, while in place keeps the 13 bytes behind it.
    ASSERT_LE(copy.size(), inPlace.size());
    EXPECT_EQ(copy, Bytes(inPlace.begin(), inPlace.begin() + static_cast<std::ptrdiff_t>(copy.size())));
    EXPECT_EQ(copy.back(), 0);

    // The names are lower-case by now and the checksums fit them, so a second conversion must
    // write the same bytes again.
    ASSERT_EQ(InPlace(Path("copy.dat")).ending, Ending::kDone);
    EXPECT_EQ(ReadFile(Path("copy.dat")), copy);
  }
}

// ---- Members of levels 0, 2 and 3 ----

Bytes Le(std::uint64_t value, int width) {
  // PutLe gets at most 32 bits at a time, so a wider value goes out as its low four bytes and then
  // the rest: 0x112345678 in 8 bytes becomes 78 56 34 12 01 00 00 00. A width of 2 keeps only the
  // low 16 bits.
  Bytes out;
  test::PutLe(out, static_cast<std::uint32_t>(value), width > 4 ? 4 : width);
  if (width > 4) test::PutLe(out, static_cast<std::uint32_t>(value >> 32), width - 4);
  return out;
}

// The level-1 fields a converted member gets; times as TZ=UTC0 gives them.
Fields Converted(const std::string& name, std::uint8_t osId, std::uint16_t time = 0, std::uint16_t date = 0x3C21) {
  // The default date is 2010-01-01 in MS-DOS form: 30 years after 1980 in the top seven bits, then
  // month 1 and day 1, so 30 * 512 + 32 + 1 = 0x3C21. It matches the Unix time 1262304000 used for
  // the 0x54 headers.
  Fields f = Named(name);
  f.osId = osId;
  f.time = time;
  f.date = date;
  return f;
}

// The original size is simply the length of data. The bytes are never unpacked here, so they need
// not be a real compressed stream for the method named.
Fields WithData(Fields f, const Bytes& data, const std::string& method = "-lh5-") {
  f.origSize = static_cast<std::int32_t>(data.size());
  f.method = method;
  return f;
}

// name and method serve only the expected transcript. The default method is the one that gives no
// warning, so just the cases with another method state it.
struct LevelCase {
  const char* label;
  Bytes source;    // one member
  Bytes expected;  // the level-1 member it becomes
  std::string name;  // as stored, for the transcript
  std::string method = "-lh5-";
};

// The cases build on each other by copying a field set and changing one thing, so a change to
// plain, unix0 or jlha also changes the cases made from them.
std::vector<LevelCase> LevelCases() {
  const Bytes data = Pattern(300);
  const Bytes t2010 = Le(1262304000, 4);
  std::vector<LevelCase> cases;

  // Level 0.
  test::Level0Fields plain;
  plain.name = B("GPL-2");
  // Set by hand on both sides rather than worked out from data, so the case shows that the stored
  // CRC is carried over.
  plain.crc = 0xBEEF;
  Fields plainOut = WithData(Converted("gpl-2", 0, 0x6000, 0x5A21), data);
  plainOut.crc = 0xBEEF;
  cases.push_back({"level 0, nothing after the CRC", test::Level0Member(plain, data),
                   test::Level1Member(plainOut, {}, data), "GPL-2"});

  test::Level0Fields attr = plain;
  attr.attr = 0x01;
  cases.push_back({"level 0, attribute 0x01 into a 0x40 header", test::Level0Member(attr, data),
                   test::Level1Member(plainOut, {{0x40, {0x01, 0x00}}}, data), "GPL-2"});

  test::Level0Fields unix0 = plain;
  unix0.area = test::UnixArea(0x3B3D0000, 0x81A4, 1000, 100);
  Fields unixOut = plainOut;
  unixOut.osId = 'U';
  // The area holds 1000 before 100, but the 0x51 header takes them the other way round, 100 first.
  // 0x50 gets the mode 0x81A4 with its low byte first, and 0x54 the time.
  const std::vector<Ext> unixExts = {
      {0x50, {0xA4, 0x81}}, {0x51, Concat({Le(100, 2), Le(1000, 2)})}, {0x54, Le(0x3B3D0000, 4)}};
  cases.push_back({"level 0, a Unix area", test::Level0Member(unix0, data),
                   test::Level1Member(unixOut, unixExts, data), "GPL-2"});

  test::Level0Fields unixAttr = unix0;
  unixAttr.attr = 0x00;
  // An attribute of 0x00 still gets a 0x40 header, while plain, which leaves attr alone, gets
  // none: zero is a value here and must not be taken for a missing attribute.
  std::vector<Ext> attrThenUnix = {{0x40, {0x00, 0x00}}};
  attrThenUnix.insert(attrThenUnix.end(), unixExts.begin(), unixExts.end());
  cases.push_back({"level 0, attribute 0x00 and a Unix area, 0x40 first", test::Level0Member(unixAttr, data),
                   test::Level1Member(unixOut, attrThenUnix, data), "GPL-2"});

  test::Level0Fields osk = plain;
  // Two bytes, two 4-byte fields and three 2-byte fields make 16. The expected headers are those
  // of the Unix area, so the first 4-byte field is the time and the second, 0x11111111, must not
  // appear in the result.
  osk.area = Concat({{'K', 0}, Le(0x3B3D0000, 4), Le(0x11111111, 4), Le(0x81A4, 2), Le(1000, 2), Le(100, 2)});
  Fields oskOut = plainOut;
  oskOut.osId = 'K';
  cases.push_back({"level 0, an OS-9/68K area of 16 bytes", test::Level0Member(osk, data),
                   test::Level1Member(oskOut, unixExts, data), "GPL-2"});

  test::Level0Fields os9 = plain;
  // Nothing of these 22 bytes reaches the new member except the '9', which becomes its system
  // identifier.
  os9.area = Concat({{'9'}, Bytes(8, 0x13), {0xCC}, Bytes(12, 0x01)});
  Fields os9Out = plainOut;
  os9Out.osId = '9';
  cases.push_back({"level 0, an OS-9 area is dropped", test::Level0Member(os9, data),
                   test::Level1Member(os9Out, {}, data), "GPL-2"});

  test::Level0Fields shortU = plain;
  // Two bytes and nine make 11, one fewer than a Unix area needs for its two leading bytes, 4-byte
  // time and three 2-byte fields. It is ignored as a whole: the system identifier stays 0 as well.
  shortU.area = Concat({{'U', 0}, Bytes(9, 0x22)});
  cases.push_back({"level 0, an area of 11 bytes after 'U' is no Unix area", test::Level0Member(shortU, data),
                   test::Level1Member(plainOut, {}, data), "GPL-2"});

  test::Level0Fields pmarc = unix0;
  // The area is the valid one of unix0, so the method alone must keep it from being read as Unix
  // data.
  pmarc.method = "-pm2-";
  cases.push_back({"level 0, a PMarc comment that looks like a Unix area", test::Level0Member(pmarc, data),
                   test::Level1Member(WithData(plainOut, data, "-pm2-"), {}, data), "GPL-2", "-pm2-"});

  test::Level0Fields path = plain;
  // The folder goes into a 0x02 header as it stands, 0xFF after each part,
  // and a header CRC follows; only the last part is lower-cased.
  struct Folder {
    const char* name;
    const char* base;
    const char* lower;
    Bytes folder;
  };
  // Both kinds of separator become 0xFF. A name that ends in one has no last part, so the member's
  // own name is empty and the whole text lands in the 0x02 header.
  const Folder folders[] = {
      {"SubDir\\Data.BIN", "Data.BIN", "data.bin", B("SubDir\xFF")},
      {"DIR\\SUB\\FILE.TXT", "FILE.TXT", "file.txt", B("DIR\xFFSUB\xFF")},
      {"Mixed/Sep\\A.TXT", "A.TXT", "a.txt", B("Mixed\xFFSep\xFF")},
      {"EMPTYDIR\\", "", "", B("EMPTYDIR\xFF")},
  };
  for (const Folder& f : folders) {
    path.name = B(f.name);
    Fields pathOut = plainOut;
    pathOut.name = B(f.lower);
    cases.push_back({"level 0, a name with a folder", test::Level0Member(path, data),
                     test::Level1Member(pathOut, {{0x02, f.folder}, {0x00, {0, 0}}}, data), f.base});
  }
  // Changed only after the loop, because path is shared with the folder cases, which expect no
  // 0x40 header. The order checked here is folder, CRC, attribute.
  path.attr = 0x21;
  path.name = B("RO\\FILE.TXT");
  Fields attrOut = plainOut;
  attrOut.name = B("file.txt");
  cases.push_back({"level 0, a folder and an attribute", test::Level0Member(path, data),
                   test::Level1Member(attrOut, {{0x02, B("RO\xFF")}, {0x00, {0, 0}}, {0x40, {0x21, 0x00}}}, data),
                   "FILE.TXT"});

  // Level 2.
  test::UnixFields jlha;
  jlha.crc = 0x1234;
  // Level 2 keeps the name in a 0x01 header. Conversion moves it into the base header, so that
  // header is missing from the expected chain while the others keep their order.
  jlha.exts = {{0x00, {0, 0}}, {0x01, B("README.TXT")}, {0x50, {0xA4, 0x81}}, {0x51, {0xE8, 0x03, 0xE8, 0x03}}};
  Fields jlhaOut = WithData(Converted("readme.txt", 'U'), data);
  jlhaOut.crc = 0x1234;
  const std::vector<Ext> jlhaExts = {{0x00, {0, 0}}, {0x50, {0xA4, 0x81}}, {0x51, {0xE8, 0x03, 0xE8, 0x03}}};
  std::vector<Ext> jlhaExtsOut = jlhaExts;
  // A level-1 base header holds an MS-DOS date and time, so the exact Unix time of level 2 is kept
  // in a 0x54 header added at the end of the chain.
  jlhaExtsOut.push_back({0x54, t2010});
  const Bytes jlhaExpected = test::Level1Member(jlhaOut, jlhaExtsOut, data);
  cases.push_back({"level 2 as LHA for Unix writes it", test::Level2Member(jlha, data), jlhaExpected, "README.TXT"});

  test::UnixFields names;
  names.osId = 'M';
  names.reserved = 0x00;
  // The second 0x01 wins and neither stays in the chain. The member's own 0x54 is kept, so none is
  // added, yet the base date still comes from the level-2 header's time, not from the 7.
  names.exts = {{0x01, B("FIRST")}, {0x02, B("DIR\xFF")}, {0x01, B("Second.Txt")}, {0x54, Le(7, 4)}};
  cases.push_back({"level 2, the last of two names, a 0x54 of its own, attribute 0x20",
                   test::Level2Member(names, data),
                   test::Level1Member(WithData(Converted("second.txt", 'M'), data), {{0x02, B("DIR\xFF")}, {0x54, Le(7, 4)}},
                                      data),
                   "Second.Txt"});

  test::UnixFields noName;
  noName.method = "-lhd-";
  noName.exts = {{0x00, {0, 0}}, {0x02, B("SUBDIR\xFF")}};
  cases.push_back({"level 2, a directory with no name",
                   test::Level2Member(noName, {}),
                   test::Level1Member(WithData(Converted("", 'U'), {}, "-lhd-"),
                                      {{0x00, {0, 0}}, {0x02, B("SUBDIR\xFF")}, {0x54, t2010}}, {}),
                   "", "-lhd-"});

  test::UnixFields sizes;
  // Both 8-byte sizes are 300, the same as the base header states, so dropping the 0x42 header
  // loses nothing.
  sizes.exts = {{0x01, B("BIG")}, {0x42, Concat({Le(300, 8), Le(300, 8)})}, {0x00, {0, 0}}};
  cases.push_back({"level 2, a 0x42 repeating the sizes goes",
                   test::Level2Member(sizes, data),
                   test::Level1Member(WithData(Converted("big", 'U'), data), {{0x00, {0, 0}}, {0x54, t2010}}, data),
                   "BIG"});

  test::UnixFields huge = sizes;
  huge.origSize = 0x12345678;
  // The original size needs 33 bits. The base header can hold only the low 32, 0x12345678, so the
  // 0x42 header must survive as the one place with the full value. Index 1 is that header in the
  // list copied from sizes.
  huge.exts[1].data = Concat({Le(300, 8), Le(0x112345678ull, 8)});
  Fields hugeOut = Converted("big", 'U');
  hugeOut.origSize = 0x12345678;
  cases.push_back({"level 2, a 0x42 with a larger size stays",
                   test::Level2Member(huge, data),
                   test::Level1Member(hugeOut, {huge.exts[1], {0x00, {0, 0}}, {0x54, t2010}}, data), "BIG"});

  test::UnixFields padded = jlha;
  padded.padding = {0x00};
  cases.push_back({"level 2, a padding byte after the chain goes", test::Level2Member(padded, data), jlhaExpected,
                   "README.TXT"});

  test::UnixFields osk2;
  osk2.osId = 'K';
  osk2.seal = false;
  osk2.exts = {{0x50, {0x27, 0x00}}, {0x51, {0, 0, 0, 0}}, {0x01, B("gpl-2")}};
  Bytes osk2Bytes = test::Level2Member(osk2, data);
  // The right total is 46: 26 bytes of base header and extended headers of 5, 7 and 8. The stored
  // size becomes 44, and the data must still be found behind the end of the chain. Changing the
  // low byte alone is enough, since 46 needs no borrow.
  osk2Bytes[0] = static_cast<std::uint8_t>(osk2Bytes[0] - 2);
  cases.push_back({"level 2 from OS-9/68K: the total size two short, no header CRC", osk2Bytes,
                   test::Level1Member(WithData(Converted("gpl-2", 'K'), data),
                                      {{0x50, {0x27, 0x00}}, {0x51, {0, 0, 0, 0}}, {0x54, t2010}}, data),
                   "gpl-2"});

  test::UnixFields early = jlha;
  early.time = 12345;
  Fields earlyOut = jlhaOut;
  // MS-DOS dates begin in 1980, so the base header gets the earliest one, with a time of 0, and
  // only the 0x54 header keeps the true value.
  earlyOut.date = 0x0021;  // 1980-01-01
  std::vector<Ext> earlyExts = jlhaExts;
  earlyExts.push_back({0x54, Le(12345, 4)});
  cases.push_back({"level 2, a time before 1980", test::Level2Member(early, data),
                   test::Level1Member(earlyOut, earlyExts, data), "README.TXT"});

  test::UnixFields of256;
  // 26 bytes of base header, 5 for the CRC header and 222 + 3 for the name make 256, stored as 00
  // 01. Code that took any leading zero for the end marker would stop before this member.
  of256.exts = {{0x00, {0, 0}}, {0x01, Bytes(222, 'N')}};
  cases.push_back({"level 2 of 256 bytes, its first byte 0", test::Level2Member(of256, data),
                   test::Level1Member(WithData(Converted(std::string(222, 'n'), 'U'), data),
                                      {{0x00, {0, 0}}, {0x54, t2010}}, data),
                   std::string(222, 'N')});

  // Level 3.
  test::UnixFields os2;
  os2.osId = '2';
  // The second 0x00 header has three bytes of data and must stay in its place with the extra 0x77,
  // while the name header between them goes.
  os2.exts = {{0x00, {0, 0}}, {0x01, B("GPL-2")}, {0x7F, Bytes(16, 0x5A)}, {0x00, {0, 0, 0x77}}};
  cases.push_back({"level 3 as OS/2 LHA writes it, and a second CRC header with a byte more",
                   test::Level3Member(os2, data),
                   test::Level1Member(WithData(Converted("gpl-2", '2'), data),
                                      {{0x00, {0, 0}}, {0x7F, Bytes(16, 0x5A)}, {0x00, {0, 0, 0x77}}, {0x54, t2010}},
                                      data),
                   "GPL-2"});
  return cases;
}

// Builds the expected lines apart from the converter's own code. Only A to Z are lowered, by
// adding 32, which is enough because the names passed in are ASCII.
std::string Lines(const std::string& name, const std::string& method) {
  std::string lines = "Renaming \"" + name + "\" to \"";
  for (const char c : name) lines += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  lines += "\"\n";
  if (method != "-lh5-") {
    lines += "\nWarning: " + name + " is using compression method " + method +
             "\n  KDR might be unable to decompress that file properly!\n\n";
  }
  return lines;
}

// Each member alone, and between two level-1 members, so that in place the
// rewrite starts after a header converted where it stands.
TEST_F(ConvertTest, OtherLevelsBecomeLevel1InBothPasses) {
  // The MS-DOS date is written in local time. In a zone west of Greenwich the 2010-01-01 expected
  // by Converted would come out as 2009-12-31.
  test::ScopedTimeZone zone("UTC0");
  const Bytes first = MemberWithCrc(Named("FIRST.TXT"), Pattern(20));
  // 5000 bytes take more than one chunk, so the data behind the converted member must move
  // correctly across a chunk border.
  const Bytes last = Member(Named("LAST"), {}, Pattern(5000));
  const Bytes firstOut = MemberWithCrc(Named("first.txt"), Pattern(20));
  const Bytes lastOut = Member(Named("last"), {}, Pattern(5000));
  for (const LevelCase& c : LevelCases()) {
    SCOPED_TRACE(c.label);
    const std::string lines = Lines(c.name, c.method);
    struct Archive {
      Bytes source, expected;
      std::string lines;
    };
    const Archive archives[] = {
        {Concat({c.source, kEnd}), Concat({c.expected, kEnd}), lines},
        {Concat({first, c.source, last, kEnd}), Concat({firstOut, c.expected, lastOut, kEnd}),
         Lines("FIRST.TXT", "-lh5-") + lines + Lines("LAST", "-lh5-")},
    };
    for (const Archive& a : archives) {
      // The copy runs first, while a.lzh still holds the source; the in-place pass then converts
      // that same file.
      WriteFile(Path("a.lzh"), a.source);
      const Outcome copy = Copy(Path("a.lzh"), Path("b.dat"));
      EXPECT_EQ(copy.ending, Ending::kDone) << copy.err;
      EXPECT_EQ(copy.out, CopyLines(Path("a.lzh"), Path("b.dat")) + a.lines + "Done!\n");
      EXPECT_EQ(ReadFile(Path("b.dat")), a.expected);

      const Outcome inPlace = InPlace(Path("a.lzh"));
      EXPECT_EQ(inPlace.ending, Ending::kDone);
      EXPECT_EQ(inPlace.out, ModifyingLine(Path("a.lzh")) + a.lines + "Done!\n");
      EXPECT_EQ(ReadFile(Path("a.lzh")), a.expected);
    }
  }
}

// Some archivers write no end marker: an archive that ends where the next
// header would start ends there, after at least one member. The copy and a
// rewrite get their end marker; in place only the headers are written.
TEST_F(ConvertTest, ArchiveEndingWhereAHeaderWouldStartEndsThere) {
  test::ScopedTimeZone zone("UTC0");
  test::UnixFields two;
  two.exts = {{0x01, B("TWO")}};
  const Bytes data = Pattern(10);
  const Bytes one = Member(Named("ONE"), {}, data);
  const Bytes oneOut = Member(Named("one"), {}, data);
  const Bytes twoOut = test::Level1Member(WithData(Converted("two", 'U'), data), {{0x54, Le(1262304000, 4)}}, data);
  struct Case {
    const char* label;
    Bytes source, inPlace, copy;
  };
  // In the first case nothing needs a rewrite, so the file keeps its length and still has no end
  // marker. In the second the level-2 member forces one, and the result equals the copy.
  const Case cases[] = {
      {"level 1", one, oneOut, Concat({oneOut, kEnd})},
      {"level 2 after level 1", Concat({one, test::Level2Member(two, data)}), Concat({oneOut, twoOut, kEnd}),
       Concat({oneOut, twoOut, kEnd})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(Path("a.lzh"), c.source);
    EXPECT_EQ(Copy(Path("a.lzh"), Path("b.dat")).ending, Ending::kDone);
    EXPECT_EQ(ReadFile(Path("b.dat")), c.copy);
    EXPECT_EQ(InPlace(Path("a.lzh")).ending, Ending::kDone);
    EXPECT_EQ(ReadFile(Path("a.lzh")), c.inPlace);
  }
}

// A directory is listed in no fixed order, so the names are sorted before they are compared with a
// literal list. A scratch file left behind would show as an extra name.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A rewrite that fails leaves what the in-place pass leaves of a damaged
// level-1 archive: the level-1 headers before the first header of another level
// converted, nothing else changed, and no scratch file.
TEST_F(ConvertTest, FailedRewriteLeavesTheInPlaceResult) {
  test::UnixFields good;
  good.exts = {{0x01, B("GOOD")}};
  test::UnixFields bad = good;
  // The header promises 1000 bytes where 11 are left in the file. The sound level-2 member in
  // front makes the rewrite begin before it fails.
  bad.dataSize = 1000;
  const Bytes one = Member(Named("ONE"), {}, Pattern(10));
  const Bytes rest = Concat({test::Level2Member(good, Pattern(10)), test::Level2Member(bad, Pattern(10)), kEnd});
  WriteFile(Path("a.lzh"), Concat({one, rest}));

  const Outcome run = InPlace(Path("a.lzh"));
  EXPECT_EQ(run.ending, Ending::kOtherError);
  EXPECT_EQ(run.error, u"Damaged archive: a member's data runs past the end of the archive");
  // One line for GOOD, though both level-2 members bear that name: the second fails before its
  // line is printed.
  EXPECT_EQ(run.out, ModifyingLine(Path("a.lzh")) + Lines("ONE", "-lh5-") + Lines("GOOD", "-lh5-"));
  EXPECT_EQ(ReadFile(Path("a.lzh")), Concat({Member(Named("one"), {}, Pattern(10)), rest}));
  EXPECT_EQ(FolderNames(dir_.path()), std::vector<std::string>{"a.lzh"});
}

#ifndef _WIN32
// The other names would keep the old bytes: refused before anything of the
// member is shown or written, and a copy still works.
TEST_F(ConvertTest, RewriteOfAFileWithHardLinksIsRefused) {
  test::UnixFields two;
  two.exts = {{0x01, B("TWO")}};
  const Bytes one = Member(Named("ONE"), {}, Pattern(10));
  const Bytes rest = Concat({test::Level2Member(two, Pattern(10)), kEnd});
  WriteFile(Path("a.lzh"), Concat({one, rest}));
  // From here a.lzh and b.lzh are the same file under two names, so replacing one would part them.
  ASSERT_EQ(::link(Path("a.lzh").c_str(), Path("b.lzh").c_str()), 0);

  const Outcome run = InPlace(Path("a.lzh"));
  EXPECT_EQ(run.ending, Ending::kOtherError);
  EXPECT_EQ(run.error, U("Cannot convert " + Shown(Path("a.lzh")) +
                         " in place: its headers of level 0, 2 or 3 need the file written anew, and it has more "
                         "than one name (hard links), which would keep the old bytes. A converted copy works: give "
                         "a second file name."));
  EXPECT_EQ(run.out, ModifyingLine(Path("a.lzh")) + Lines("ONE", "-lh5-"));
  // Read through the other name: ONE was converted in the shared file itself, before the level-2
  // header was reached, and both names see it.
  EXPECT_EQ(ReadFile(Path("b.lzh")), Concat({Member(Named("one"), {}, Pattern(10)), rest}));
  EXPECT_EQ(FolderNames(dir_.path()), (std::vector<std::string>{"a.lzh", "b.lzh"}));
  EXPECT_EQ(Copy(Path("a.lzh"), Path("c.dat")).ending, Ending::kDone);
}

// A rewrite needs a scratch file beside the archive: a folder that takes
// none is named in the refusal, not taken for a file in use. Root makes
// files anywhere, so the run is an ordinary user's, in a child.
TEST_F(ConvertTest, RewriteWithNoRoomForAScratchFileNamesTheFolder) {
  test::UnixFields two;
  two.exts = {{0x01, B("TWO")}};
  const Bytes archive = Concat({test::Level2Member(two, Pattern(10)), kEnd});
  ASSERT_TRUE(std::filesystem::create_directory(Path("locked")));
  WriteFile(Path("locked/a.lzh"), archive);
  // The archive itself must be writable for any user, or the run would end as an open failure and
  // never get to the scratch file.
  ASSERT_EQ(::chmod(Path("locked/a.lzh").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(Path("locked").c_str(), 0555), 0);
  // The temporary folder must let the other user through to the locked one inside it.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const String wanted = U("Cannot convert " + Shown(Path("locked/a.lzh")) +
                          " in place: its headers of level 0, 2 or 3 need the file written anew through a scratch "
                          "file beside it, and none can be made in the folder " + Shown(Path("locked")) +
                          " (it is read-only or full). Make the folder writable, or give a second file name for a "
                          "converted copy elsewhere.");
  // The user change cannot be undone, so it happens in the child that EXPECT_EXIT starts. The
  // group goes first, since setgid would be refused once root is given up. Status 2 means the
  // change failed, 1 a wrong outcome. _Exit skips destructors and exit handlers, so the child does
  // not clear away the folder its parent still needs.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        const Outcome run = InPlace(Path("locked/a.lzh"));
        std::_Exit(run.ending == Ending::kOtherError && run.error == wanted ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::chmod(Path("locked").c_str(), 0755);
  // Checked in the parent after the child has ended: the refusal must leave the archive byte for
  // byte as it was, with nothing beside it.
  EXPECT_EQ(ReadFile(Path("locked/a.lzh")), archive);
  EXPECT_EQ(FolderNames(Path("locked")), (std::vector<std::string>{"a.lzh"}));
}
#endif

}  // namespace
}  // namespace lzhdat
