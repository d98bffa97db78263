/*
 * Exercises the stream layer through its public calls: default behaviour, typed fields, chunked
 * copying, all-or-nothing header patches and streams opened from paths. The memory-based tests
 * compare a stream's results with a byte block or with a log shared by source and target, so both
 * content and order of transfers are visible. The file tests put known bytes on disk in a
 * temporary folder, go through OpenFileStream, and read the file back independently of the stream.
 * Output is checked after Close unless the point is what happens earlier, because a write may
 * still sit in a buffer. FIFO tests need a second thread at the other end.
 */
#ifdef _WIN32
#define _FILE_OFFSET_BITS 64  // off_t wide enough for the 2 GiB cases
#endif
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support/stream/stream.h"
#include "unit/stream_helpers.h"
#include "unit/test_support.h"

#ifdef _WIN32
#include <direct.h>
// Windows folders have no mode bits.
inline int mkdir(const char* path, int) { return _mkdir(path); }
#endif

namespace lzhdat {
namespace {

using test::Bytes;

// Widens each char to one UTF-16 unit without decoding anything, which suits the ASCII names used
// here.
String Path(const std::string& path) { return String(path.begin(), path.end()); }

// Byte i is (7i + 3) mod 256, so the series starts 3, 10, 17. As 7 is odd, 256 neighbouring bytes
// are all different, and a shift by a few places shows up in a comparison. The pattern repeats
// after 256 bytes.
Bytes Sequence(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// ---- Errors and the defaults of TIO ----

TEST(StreamErrorTest, TextsOfTheTwoStreamErrors) {
  EXPECT_EQ(TStreamReadException().ToString(), u"Error reading from stream");
  EXPECT_EQ(TStreamWriteException().ToString(), u"Error writing to stream");
}

// A stream that replaces nothing: what every kind inherits.
class BareStream : public TStream {};

TEST(StreamDefaultsTest, RawOperationsOfABareStream) {
  BareStream stream;
  EXPECT_EQ(stream.Pos(), -1);
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Seek(5), -1);
  EXPECT_EQ(stream.Flush(), 0);
  EXPECT_EQ(stream.Close(), 0);

  std::uint8_t byte = 0;
  // Handlers are tried from the top, so TStreamException has to stand before the broader
  // TException; otherwise a short-read error could not be told from the missing ability to read.
  // ADD_FAILURE, unlike FAIL, does not return, so the write half below still runs.
  try {
    stream.Read(&byte, 1);
    ADD_FAILURE() << "Read did not raise";
  } catch (const TStreamException&) {
    ADD_FAILURE() << "not a short read: the stream cannot read at all";
  } catch (const TException& e) {
    EXPECT_EQ(e.ToString(), u"Stream is not readable");
  }
  try {
    stream.WriteByte(1);
    ADD_FAILURE() << "WriteByte did not raise";
  } catch (const TStreamException&) {
    ADD_FAILURE() << "not a short write: the stream cannot write at all";
  } catch (const TException& e) {
    EXPECT_EQ(e.ToString(), u"Stream is not writeable");
  }
}

// ---- Memory streams ----

TEST(BankStreamTest, WritePastTheEndGrowsExactlyToIt) {
  TBankStream stream(Bytes{1, 2, 3});
  EXPECT_EQ(stream.Size(), 3);
  // A memory stream clamps a seek to its ends: 10 becomes 3, the size, and -1 becomes 0. File
  // streams behave differently, see SeekBeyondTheEndAndNegativeSeek.
  EXPECT_EQ(stream.Seek(10), 3);
  EXPECT_EQ(stream.Seek(-1), 0);
  stream.Seek(2);
  // Four bytes from position 2 of a 3-byte stream replace the old byte 3 and add three more, so
  // the size becomes 2 + 4 = 6.
  test::WriteIntTo(stream, 0x0D0C0B0A);
  EXPECT_EQ(stream.Size(), 6);
  EXPECT_TRUE(test::AtEnd(stream));
  stream.Seek(0);
  EXPECT_EQ(test::ReadText(stream, 6), (String{1, 2, 0x0A, 0x0B, 0x0C, 0x0D}));
  // The position is at the end after the six bytes, so the next read gets nothing and ReadBytes
  // has to raise.
  EXPECT_THROW(test::ReadByteFrom(stream), TStreamReadException);
}

// ---- Typed fields ----

TEST(TypedFieldTest, ReadsAreLittleEndianWithTheirWidths) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<std::int32_t(TStream&)> read;
    std::int32_t value;
  };
  // The bytes 34 12 give 0x1234, low byte first. FF FF must give 65535 and not -1: the 16-bit
  // field is widened without its sign.
  const Case cases[] = {
      {"ReadShort 34 12", {0x34, 0x12}, [](TStream& s) { return s.ReadShort(); }, 0x1234},
      {"ReadShort FF FF", {0xFF, 0xFF}, [](TStream& s) { return s.ReadShort(); }, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block = c.bytes;
    TBankStream stream(block);
    EXPECT_EQ(c.read(stream), c.value);
    // Being at the end proves that the read consumed exactly the width of its field, no more and
    // no less.
    EXPECT_TRUE(test::AtEnd(stream));
  }
}

TEST(TypedFieldTest, WritesAreLittleEndianAndCutToTheirWidth) {
  struct Case {
    const char* name;
    std::function<void(TStream&)> write;
    Bytes bytes;
  };
  // Only the low bits of the value survive: 0x12345 leaves 0x2345, stored as 45 23, and 300 leaves
  // 300 - 256 = 44, which is 0x2C. Negative values come out as their two's complement bytes.
  const Case cases[] = {
      {"WriteShort(-1)", [](TStream& s) { s.WriteShort(-1); }, {0xFF, 0xFF}},
      {"WriteShort(0x12345)", [](TStream& s) { s.WriteShort(0x12345); }, {0x45, 0x23}},
      {"WriteByte(300)", [](TStream& s) { s.WriteByte(300); }, {0x2C}},
      {"WriteByte(-1)", [](TStream& s) { s.WriteByte(-1); }, {0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One spare byte shows that nothing beyond the field is written.
    Bytes block(c.bytes.size() + 1, 0x5A);
    // FixedStream works directly on the block and cannot grow, so the block itself shows what was
    // written, the spare byte included.
    test::FixedStream stream(block.data(), static_cast<std::int32_t>(block.size()));
    c.write(stream);
    EXPECT_EQ(stream.Pos(), static_cast<std::int32_t>(c.bytes.size()));
    Bytes expected = c.bytes;
    expected.push_back(0x5A);
    EXPECT_EQ(block, expected);
  }
}

// ---- Copying ----

// A stream over a byte vector that logs every raw transfer, so the order of
// reads and writes and their sizes can be seen.
class RecordingStream : public TStream {
 public:
  // The log is kept by reference and must outlive the stream. Source and target get the same log,
  // and the tag tells their entries apart: "sR4096" is a read of 4096 bytes by the stream tagged
  // s.
  RecordingStream(Bytes data, std::vector<std::string>& log, char tag) : data_(std::move(data)), log_(log), tag_(tag) {}

  std::int32_t Pos() override { return pos_; }
  std::int32_t Size() override { return static_cast<std::int32_t>(data_.size()); }
  std::int32_t Read(std::uint8_t* buf, std::int32_t count) override {
    // Gives what is left when less than count remains. At the end, or for a count of zero or less,
    // it returns 0 and logs nothing, so the log holds only transfers that moved bytes.
    const std::int32_t n = std::min(count, Size() - pos_);
    if (n <= 0) return 0;
    std::copy(data_.begin() + pos_, data_.begin() + pos_ + n, buf);
    pos_ += n;
    log_.push_back(std::string(1, tag_) + "R" + std::to_string(n));
    return n;
  }
  std::int32_t Write(const std::uint8_t* buf, std::int32_t count) override {
    if (count <= 0) return 0;
    // Appends wherever pos_ stands. That matches a real write only for a stream that starts empty
    // and is just written to, as the copy targets here are; then pos_ equals the size after every
    // write.
    data_.insert(data_.end(), buf, buf + count);
    pos_ += count;
    log_.push_back(std::string(1, tag_) + "W" + std::to_string(count));
    return count;
  }
  const Bytes& data() const { return data_; }

 private:
  Bytes data_;
  std::int32_t pos_ = 0;
  std::vector<std::string>& log_;
  char tag_;
};

TEST(CopyStreamBytesTest, MovesWholeChunksReadBeforeWritten) {
  struct Case {
    std::int32_t count;
    std::int32_t buffer;
    std::vector<std::string> log;
  };
  // 10000 bytes through a 4096-byte buffer are two full chunks and a rest of 10000 - 8192 = 1808.
  // An exact multiple such as 8192 must not end in an empty transfer, and a count of zero or less
  // must touch neither stream.
  const Case cases[] = {
      {10000, 4096, {"sR4096", "tW4096", "sR4096", "tW4096", "sR1808", "tW1808"}},
      {8192, 4096, {"sR4096", "tW4096", "sR4096", "tW4096"}},
      {1, 4096, {"sR1", "tW1"}},
      {3, 1, {"sR1", "tW1", "sR1", "tW1", "sR1", "tW1"}},
      {0, 4096, {}},
      {-5, 4096, {}},
  };
  // Longer than the largest count, so the source does not run short and its position afterwards
  // shows that nothing was read ahead.
  const Bytes source_bytes = Sequence(12000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << ", buffer " << c.buffer);
    std::vector<std::string> log;
    RecordingStream source(source_bytes, log, 's');
    RecordingStream target(Bytes(), log, 't');
    EXPECT_EQ(CopyStreamBytes(source, target, c.count, c.buffer), 0);
    EXPECT_EQ(log, c.log);
    // A negative count moves nothing; it is turned into 0 here before it can become a huge
    // unsigned size.
    const std::size_t moved = c.count > 0 ? static_cast<std::size_t>(c.count) : 0;
    EXPECT_EQ(source.Pos(), static_cast<std::int32_t>(moved));
    EXPECT_EQ(target.data(), Bytes(source_bytes.begin(), source_bytes.begin() + static_cast<std::ptrdiff_t>(moved)));
  }
}

TEST(CopyStreamBytesTest, ShortSourceLeavesOnlyTheCompleteChunks) {
  std::vector<std::string> log;
  const Bytes source_bytes = Sequence(9000);
  RecordingStream source(source_bytes, log, 's');
  RecordingStream target(Bytes(), log, 't');
  // 9000 bytes hold two chunks of 4096 and 808 more. The third read asks for 1808 and gets 808,
  // which raises before anything of that chunk is written, so the target keeps 8192 bytes.
  EXPECT_THROW(CopyStreamBytes(source, target, 10000, 4096), TStreamReadException);
  EXPECT_EQ(target.data(), Bytes(source_bytes.begin(), source_bytes.begin() + 8192));
}

TEST(CopyStreamBytesTest, FullTargetRaisesWriteError) {
  Bytes from = Sequence(10);
  Bytes to(4, 0);
  TBankStream source(from);
  test::FixedStream target(to.data(), 4);
  // All ten bytes fit into one chunk, and the target takes only four of them. The short write
  // raises, but the four bytes that did fit stay: a plain copy does not undo anything, unlike
  // WritePatchesWhole.
  EXPECT_THROW(CopyStreamBytes(source, target, 10, 4096), TStreamWriteException);
  EXPECT_EQ(to, Bytes(from.begin(), from.begin() + 4));
}

// ---- Pieces of one header written whole ----

// A header in pieces: all new, or after a short write all old again.
TEST(WritePatchesWholeTest, AllNewOrAllOld) {
  const Bytes head = {1, 2, 3, 4, 5};
  const Bytes crc = {0xC1, 0xC2};
  struct Case {
    const char* label;
    std::int32_t writeLimit;  // where writes fall short, as under ulimit -f
    bool whole;
  };
  // The pieces cover bytes 1 to 5 and 10 to 11 of the block. Limit 11 lets only byte 10 of the
  // second piece through, limit 9 lets none of it through, and limit 4 stops the first piece after
  // bytes 1 to 3. In each of these cases the bytes already changed lie below the limit, so they
  // can be written back.
  const Case cases[] = {
      {"both pieces fit", 16, true},
      {"the second piece cut short", 11, false},
      {"the second piece past the limit", 9, false},
      {"the first piece cut short", 4, false},
  };
  // The first piece's old bytes read from the stream, or brought by the
  // caller as it read them.
  for (const bool brought : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.label << (brought ? ", old bytes brought" : ", old bytes read"));
      Bytes block = Sequence(16);
      // Has to be copied before the stream is used, since the stream changes the block in place.
      // It serves both as the expected result of a failed call and as the source of the brought
      // bytes.
      const Bytes before = block;
      // The five old bytes at offsets 1 to 5, the same place and length as the first patch.
      // Different bytes here would be written back on a failure and spoil the block.
      const Bytes headRead(before.begin() + 1, before.begin() + 6);
      test::FixedStream stream(block.data(), 16, c.writeLimit);
      const std::vector<TPatch> patches = {{1, head.data(), 5, brought ? headRead.data() : nullptr},
                                           {10, crc.data(), 2}};
      if (c.whole) {
        WritePatchesWhole(stream, patches);
        Bytes want = before;
        std::copy(head.begin(), head.end(), want.begin() + 1);
        std::copy(crc.begin(), crc.end(), want.begin() + 10);
        EXPECT_EQ(block, want);
      } else {
        EXPECT_THROW(WritePatchesWhole(stream, patches), TStreamWriteException);
        EXPECT_EQ(block, before);
      }
    }
  }
}

// ---- Files ----

class FileStreamTest : public testing::Test {
 protected:
  // Puts the bytes on disk and returns the full path. A name used before is written anew, which
  // the copy loop relies on when it makes "from" for each case.
  std::string Make(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_.File(name);
    test::WriteFile(path, bytes);
    return path;
  }
  // GoogleTest builds a new fixture object for each test, so tests do not share this folder and
  // can reuse names.
  test::TempDir dir_;
};

TEST_F(FileStreamTest, MissingFileOnlyWriteOnlyCreatesIt) {
  struct Case {
    TOpenMode mode;
    bool opens;
  };
  const Case cases[] = {{TOpenMode::kUpdate, false}, {TOpenMode::kRead, false}, {TOpenMode::kWrite, true}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode));
    // A name of its own for each case, so a file created by one mode cannot make another mode's
    // open succeed.
    const std::string path = dir_.File("missing" + std::to_string(i++));
    auto stream = OpenFileStream(Path(path), c.mode);
    EXPECT_EQ(stream != nullptr, c.opens);
    // Checked for the refused modes as well: a failed open must not leave an empty file behind.
    EXPECT_EQ(test::FileExists(path), c.opens);
    if (stream != nullptr) {
      EXPECT_EQ(stream->Size(), 0);
      EXPECT_EQ(stream->Pos(), 0);
      stream->Close();
    }
  }
}

TEST_F(FileStreamTest, WriteOnlyTruncatesAtOnce) {
  const std::string path = Make("full", Sequence(50));
  auto stream = OpenFileStream(Path(path), TOpenMode::kWrite);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Size(), 0);
  // Read from disk while the stream is open and nothing has been written, so the old 50 bytes must
  // have gone at the open and not at the first write or at Close.
  EXPECT_TRUE(test::ReadFile(path).empty());
  test::WriteText(*stream, u"new");
  EXPECT_EQ(stream->Size(), 3);
  stream->Close();
  EXPECT_EQ(test::ReadFile(path), (Bytes{'n', 'e', 'w'}));
}

TEST_F(FileStreamTest, ReadWriteOverwritesInPlace) {
  const Bytes original = Sequence(100);
  const std::string path = Make("archive", original);
  auto stream = OpenFileStream(Path(path), TOpenMode::kUpdate);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Size(), 100);
  EXPECT_EQ(stream->Seek(10), 10);
  // Three bytes at position 10 move it to 13 and stay inside the file, so the size remains 100.
  // The final comparison of the whole file shows that the neighbours are untouched.
  const std::uint8_t patch[3] = {0xEE, 0xEE, 0xEE};
  stream->WriteBytes(patch, 3);
  EXPECT_EQ(stream->Pos(), 13);
  EXPECT_EQ(stream->Size(), 100);
  // Reading after a write needs a seek in between, as the callers do.
  EXPECT_EQ(stream->Seek(9), 9);
  EXPECT_EQ(test::ReadByteFrom(*stream), original[9]);
  EXPECT_EQ(test::ReadByteFrom(*stream), 0xEE);
  stream->Close();

  Bytes expected = original;
  expected[10] = expected[11] = expected[12] = 0xEE;
  EXPECT_EQ(test::ReadFile(path), expected);
}

TEST_F(FileStreamTest, WritePastTheEndRaisesTheSize) {
  const std::string path = Make("grow", Sequence(4));
  auto stream = OpenFileStream(Path(path), TOpenMode::kUpdate);
  ASSERT_NE(stream, nullptr);
  stream->Seek(2);
  // Four bytes written from position 2 of a 4-byte file end at 6. Size must report that at once,
  // before the stream is closed.
  test::WriteIntTo(*stream, -1);
  EXPECT_EQ(stream->Pos(), 6);
  EXPECT_EQ(stream->Size(), 6);
  stream->Seek(0);
  test::ReadIntFrom(*stream);
  EXPECT_EQ(stream->Size(), 6);  // reads never change it
  stream->Close();
  EXPECT_EQ(test::ReadFile(path).size(), 6u);
}

TEST_F(FileStreamTest, SeekBeyondTheEndAndNegativeSeek) {
  const std::string path = Make("hundred", Sequence(100));
  auto stream = OpenFileStream(Path(path), TOpenMode::kRead);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Seek(40), 40);
  EXPECT_EQ(stream->Seek(-1), 40);  // refused: the position stays
  EXPECT_EQ(stream->Pos(), 40);
  // Reads a byte after the refused seek, so that not only the reported position but also the one
  // the reads use is shown to be 40.
  EXPECT_EQ(test::ReadByteFrom(*stream), Sequence(100)[40]);

  // A file stream accepts a seek past its end without clamping and without growing the file.
  EXPECT_EQ(stream->Seek(150), 150);
  EXPECT_EQ(stream->Pos(), 150);
  EXPECT_EQ(stream->Size(), 100);
  // AtEnd compares position and size for equality, so 150 against 100 is false even though a read
  // finds nothing there. Code that loops until AtEnd would not stop from such a position.
  EXPECT_EQ(test::AtEnd(*stream), false);
  EXPECT_THROW(test::ReadByteFrom(*stream), TStreamReadException);
  stream->Close();
}

// A file that is only read goes through a window of the stream's own: pieces
// that cross its edge, a seek back to bytes it no longer holds and a read
// larger than it all give the file's bytes, and nothing comes past the end.
TEST_F(FileStreamTest, ReadsAcrossTheWindowGiveTheFilesBytes) {
  Bytes data(300000);
  std::uint32_t x = 1;  // no period a misplaced window could hide behind
  for (std::uint8_t& byte : data) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator repeat quickly: the lowest
    // byte has a period of at most 256, too short for the purpose. The first step gives x =
    // 1103527590, and its byte is 0xC6.
    byte = static_cast<std::uint8_t>(x >> 16);
  }
  auto stream = OpenFileStream(Path(Make("long", data)), TOpenMode::kRead);
  ASSERT_NE(stream, nullptr);
  struct Piece {
    std::int32_t at;
    std::int32_t count;
  };
  // The order matters, as each piece starts from the window the previous one left. The second runs
  // on from the first up to 132000, the third goes back to 130000, the fourth returns almost to
  // the start, the fifth takes 140000 bytes in one read, and the last ends exactly at byte 300000.
  const Piece pieces[] = {{0, 1000}, {1000, 131000}, {130000, 3000}, {5, 7}, {150000, 140000}, {299990, 10}};
  for (const Piece& p : pieces) {
    SCOPED_TRACE(testing::Message() << p.count << " bytes at " << p.at);
    ASSERT_EQ(stream->Seek(p.at), p.at);
    Bytes got(static_cast<std::size_t>(p.count));
    stream->ReadBytes(got.data(), p.count);
    EXPECT_EQ(got, Bytes(data.begin() + p.at, data.begin() + p.at + p.count));
    EXPECT_EQ(stream->Pos(), p.at + p.count);
  }
  std::uint8_t past = 0;
  // The raw Read returns 0 at the end instead of raising; it is ReadBytes that turns a short read
  // into an error.
  EXPECT_EQ(stream->Read(&past, 1), 0);
  stream->Close();
}

// A header's fields are read a few bytes at a time from the window, copied
// there without memcpy: every count up to past that path, one read after
// another, must give the file's bytes and nothing past them.
TEST_F(FileStreamTest, FewBytesAtATimeFromTheWindow) {
  Bytes data(2000);
  // The term i / 251 breaks the 256-byte period of i * 7: byte 0 is 0, while byte 256 is 1792 + 1,
  // cut to 1.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const String path = Path(Make("few", data));
  for (const TOpenMode mode : {TOpenMode::kRead, TOpenMode::kUpdate}) {
    SCOPED_TRACE(mode == TOpenMode::kRead ? "read" : "update");
    auto stream = OpenFileStream(path, mode);
    ASSERT_NE(stream, nullptr);
    std::int32_t at = 0;
    // The counts 1 to 40 add up to 820 bytes, well inside the 2000 of the file, so no read here is
    // short. There is no seek between them, and each read starts where the previous one stopped.
    for (std::int32_t count = 1; count <= 40; ++count) {
      SCOPED_TRACE(testing::Message() << count << " bytes at " << at);
      // One byte more than is asked for, set to 0xA5, catches a copy that runs over. It is checked
      // and then removed so the rest can be compared with the file.
      Bytes got(static_cast<std::size_t>(count) + 1, 0xA5);
      ASSERT_EQ(stream->ReadBytes(got.data(), count), count);
      EXPECT_EQ(got.back(), 0xA5);
      got.pop_back();
      EXPECT_EQ(got, Bytes(data.begin() + at, data.begin() + at + count));
      at += count;
      EXPECT_EQ(stream->Pos(), at);
    }
    stream->Close();
  }
}

TEST_F(FileStreamTest, ReadIntWithTwoBytesLeft) {
  const std::string path = Make("six", Sequence(6));
  auto stream = OpenFileStream(Path(path), TOpenMode::kRead);
  ASSERT_NE(stream, nullptr);
  stream->Seek(4);
  EXPECT_THROW(test::ReadIntFrom(*stream), TStreamReadException);
  // The failed read has still consumed the two bytes that were left. A caller that catches the
  // error must seek back if it wants them again.
  EXPECT_EQ(stream->Pos(), 6);
  EXPECT_EQ(test::AtEnd(*stream), true);
  stream->Close();
}

TEST_F(FileStreamTest, TransfersTheOpenModeForbidsRaise) {
  const std::string path = Make("data", Sequence(8));
  auto write_only = OpenFileStream(Path(path), TOpenMode::kWrite);
  ASSERT_NE(write_only, nullptr);
  EXPECT_THROW(test::ReadByteFrom(*write_only), TStreamReadException);
  write_only->Close();

  // Opening for writing emptied the file, so its eight bytes are put back before the read-only
  // half, which checks at the end that they are unchanged.
  test::WriteFile(path, Sequence(8));
  auto read_only = OpenFileStream(Path(path), TOpenMode::kRead);
  ASSERT_NE(read_only, nullptr);
  EXPECT_THROW(read_only->WriteByte(1), TStreamWriteException);
  read_only->Close();
  EXPECT_EQ(test::ReadFile(path), Sequence(8));
}

TEST_F(FileStreamTest, CloseTwiceIsHarmless) {
  const std::string path = Make("ten", Sequence(10));
  for (const TOpenMode mode : {TOpenMode::kRead, TOpenMode::kUpdate}) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode));
    auto stream = OpenFileStream(Path(path), mode);
    ASSERT_NE(stream, nullptr);
    stream->Seek(3);
    EXPECT_EQ(stream->Close(), 0);
    // The file is released once: a second fclose would be a double free.
    EXPECT_EQ(stream->Close(), 0);
  }
  EXPECT_EQ(test::ReadFile(path), Sequence(10));
}

// "::" is the syntax of a file's alternate streams on Windows only; on Linux
// it is part of a valid name.
TEST_F(FileStreamTest, PathsThatNameNoFile) {
  const std::string existing = Make("x", Sequence(3));
#ifdef _WIN32
  const bool colonsNameFiles = false;
#else
  const bool colonsNameFiles = true;
#endif
  struct Case {
    String path;
    bool opens;
  };
  const Case cases[] = {
      {String(), false},
      {Path(dir_.File("a::b")), colonsNameFiles},
      {Path(dir_.File("mod::v2.lzh")), colonsNameFiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.path.size());
    EXPECT_EQ(NamesNoFile(c.path), !c.opens);
    // The write-only open has to come first. It creates the file where the name is valid, and the
    // update open below succeeds only on a file that exists.
    auto stream = OpenFileStream(c.path, TOpenMode::kWrite);
    EXPECT_EQ(stream != nullptr, c.opens);
    if (stream != nullptr) stream->Close();
    EXPECT_EQ(OpenFileStream(c.path, TOpenMode::kUpdate) != nullptr, c.opens);
  }
  EXPECT_EQ(test::FileExists(dir_.File("a::b")), colonsNameFiles);
  // The attempts must leave the other file in the folder as it was.
  EXPECT_EQ(test::ReadFile(existing), Sequence(3));
}

TEST_F(FileStreamTest, BackslashIsASeparator) {
  ASSERT_EQ(::mkdir(dir_.File("sub").c_str(), 0700), 0);
  const std::string real = Make("sub/f.bin", Bytes{0x42, 0x43});

  auto reader = OpenFileStream(Path(dir_.path()) + u"\\sub\\f.bin", TOpenMode::kRead);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Size(), 2);
  // The bytes 42 43 read low byte first, which proves that the path with backslashes led to the
  // real file in the subfolder.
  EXPECT_EQ(reader->ReadShort(), 0x4342);
  reader->Close();

  // Mixes both separators in one path, and this time for a file that is yet to be created.
  auto writer = OpenFileStream(Path(dir_.path()) + u"/sub\\g.bin", TOpenMode::kWrite);
  ASSERT_NE(writer, nullptr);
  writer->WriteByte(7);
  writer->Close();
  EXPECT_EQ(test::ReadFile(dir_.File("sub/g.bin")), Bytes{7});
#ifndef _WIN32  // there "sub\\g.bin" is the file sub/g.bin itself
  // On Linux a backslash is a legal character in a name, so an untranslated path would have
  // created a file called "sub\g.bin" in the folder itself.
  EXPECT_FALSE(test::FileExists(dir_.File("sub\\g.bin")));
#endif
  EXPECT_EQ(test::ReadFile(real), (Bytes{0x42, 0x43}));
}

// Large members between two files may be moved by the operating system; what
// lands in the target, and where both streams stand afterwards, must not show it.
TEST_F(FileStreamTest, CopyBetweenFilesOfAnySize) {
  struct Case {
    std::size_t offset;  // where the member starts in the source
    std::int32_t count;
  };
  // The counts include both sides of 128 KiB, and most of the offsets are no multiple of a block
  // size, so the result must not depend on the length or the alignment of the member.
  const Case cases[] = {{7, 100}, {7, 128 * 1024 - 1}, {7, 128 * 1024}, {4099, 300000}, {0, 1 << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", count " << c.count);
    // The ten bytes after the member give the source something to read once the copy is done.
    const Bytes data = Sequence(c.offset + static_cast<std::size_t>(c.count) + 10);
    const std::string from = Make("from", data);
    const std::string to = dir_.File("to");
    auto source = OpenFileStream(Path(from), TOpenMode::kRead);
    auto target = OpenFileStream(Path(to), TOpenMode::kWrite);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    source->Seek(static_cast<std::int32_t>(c.offset));
    // These three bytes may still be buffered when the copy starts. They must reach the file ahead
    // of the member, whichever way the member is moved.
    test::WriteText(*target, u"hdr");
    CopyStreamBytes(*source, *target, c.count, 4096);
    EXPECT_EQ(source->Pos(), static_cast<std::int32_t>(c.offset) + c.count);
    EXPECT_EQ(target->Pos(), 3 + c.count);
    EXPECT_EQ(target->Size(), 3 + c.count);
    // The next read must give the byte right after the member. Pos alone would not show a file
    // position left elsewhere by the copy.
    EXPECT_EQ(test::ReadByteFrom(*source), data[c.offset + static_cast<std::size_t>(c.count)]);
    // Likewise for the target: a byte written after the copy must land behind the member and not
    // on top of it.
    target->WriteByte(0);
    target->Close();
    source->Close();

    Bytes expected{'h', 'd', 'r'};
    expected.insert(expected.end(), data.begin() + static_cast<std::ptrdiff_t>(c.offset),
                    data.begin() + static_cast<std::ptrdiff_t>(c.offset) + c.count);
    expected.push_back(0);
    EXPECT_EQ(test::ReadFile(to), expected);
  }
}

TEST_F(FileStreamTest, LargeCopyFromAShortFileKeepsOnlyCompleteChunks) {
  const Bytes data = Sequence(200000);
  const std::string from = Make("from", data);
  const std::string to = dir_.File("to");
  auto source = OpenFileStream(Path(from), TOpenMode::kRead);
  auto target = OpenFileStream(Path(to), TOpenMode::kWrite);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(target, nullptr);
  EXPECT_THROW(CopyStreamBytes(*source, *target, 300000, 4096), TStreamReadException);
  target->Close();
  // The integer division keeps 48 whole chunks, 48 * 4096 = 196608 bytes. The 3392 bytes left over
  // are read but not written, the same result as with the in-memory streams above.
  EXPECT_EQ(test::ReadFile(to), Bytes(data.begin(), data.begin() + 200000 / 4096 * 4096));
}

TEST_F(FileStreamTest, DirectoryDoesNotOpen) {
  const String path = Path(dir_.path());
  for (const TOpenMode mode : {TOpenMode::kRead, TOpenMode::kWrite, TOpenMode::kUpdate}) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode));
    // The read mode matters most here: on Linux fopen can open a directory for reading, and the
    // failure would come only at the first read.
    EXPECT_EQ(OpenFileStream(path, mode), nullptr);
  }
}

TEST_F(FileStreamTest, FilesFromTwoGiBOnDoNotOpen) {
  struct Case {
    std::int64_t length;
    bool opens;
  };
  const std::int64_t two_gib = std::int64_t{1} << 31;
  // 2^31 - 1 is the largest size a 32-bit signed Size can report, so it is the last length that
  // opens; one byte more is refused.
  const Case cases[] = {{two_gib - 1, true}, {two_gib, false}, {two_gib + 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length);
    const std::string path = dir_.File("sparse");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing data, so a file system with sparse files needs
    // hardly any space for it.
    const bool sized = ::ftruncate(fd, static_cast<off_t>(c.length)) == 0;
    ::close(fd);
    if (!sized) GTEST_SKIP() << "this file system cannot make a sparse file";

    for (const TOpenMode mode : {TOpenMode::kRead, TOpenMode::kUpdate}) {
      auto stream = OpenFileStream(Path(path), mode);
      EXPECT_EQ(stream != nullptr, c.opens) << "mode " << static_cast<int>(mode);
      if (stream != nullptr) {
        EXPECT_EQ(stream->Size(), std::numeric_limits<std::int32_t>::max());
        // Goes to the last byte, which reads as 0 because it lies in a hole. The position then is
        // 2^31 - 1, the highest there is, and must equal the size without overflowing.
        stream->Seek(stream->Size() - 1);
        EXPECT_EQ(test::ReadByteFrom(*stream), 0);
        EXPECT_EQ(test::AtEnd(*stream), true);
        stream->Close();
      }
    }
    ::unlink(path.c_str());
  }
}

// Positions are 32-bit: a write that would end past 2^31 - 1 is refused
// whole, with the limit in its message, through the buffers and through the
// kernel's copy alike; the file never passes the last position.
TEST_F(FileStreamTest, WritesPastTheLastPositionAreRefusedNamingTheLimit) {
  constexpr std::int32_t kLast = std::numeric_limits<std::int32_t>::max();
  const Bytes member(256 * 1024, 0x5A);
  const std::string source = Make("source", member);
  struct Case {
    const char* label;
    std::int32_t start;  // the target's position before the write
    bool kernelCopy;     // moved by CopyStreamBytes between two files
    bool refused;
  };
  // What counts is the position after the write. Four bytes from kLast - 4 end at kLast and pass;
  // the same four from kLast - 3 end one beyond and are refused. The 256 KiB member is placed
  // around the same border.
  const Case cases[] = {
      {"four bytes ending at the last position", kLast - 4, false, false},
      {"one byte at the last position", kLast, false, true},
      {"four bytes one past", kLast - 3, false, true},
      {"a member through the kernel, one past", kLast - static_cast<std::int32_t>(member.size()) + 1, true, true},
      {"a member through the kernel, ending there", kLast - static_cast<std::int32_t>(member.size()), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir_.File("big.dat");
    auto target = OpenFileStream(Path(path), TOpenMode::kWrite);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->Seek(c.start), c.start);
    bool refused = false;
    // Close is inside the try so that a refusal raised only there counts too. Other exception
    // types are not caught and fail the test.
    try {
      if (c.kernelCopy) {
        auto from = OpenFileStream(Path(source), TOpenMode::kRead);
        ASSERT_NE(from, nullptr);
        CopyStreamBytes(*from, *target, static_cast<std::int32_t>(member.size()), 4096);
      } else {
        // For the starts in the table this gives four bytes, except at kLast itself, where kLast -
        // kLast + 1 gives one.
        const Bytes bytes(static_cast<std::size_t>(std::min(4, kLast - c.start + 1)), 0x41);
        target->WriteBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()));
      }
      target->Close();
    } catch (const TStreamLimitException& error) {
      refused = true;
      EXPECT_NE(error.ToString().find(u"2 GiB"), String::npos);
    }
    EXPECT_EQ(refused, c.refused);
    // After a refusal Close was skipped by the exception, so the stream is destroyed here to let
    // go of the file before its size is taken and it is removed.
    target.reset();
    EXPECT_LE(std::filesystem::file_size(path), static_cast<std::uintmax_t>(kLast));
    // An accepted write ends exactly at the last position in each case, so the size must be kLast
    // and not merely below it.
    if (!c.refused) EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(kLast));
    ::unlink(path.c_str());
  }
}

#ifndef _WIN32
// A FIFO with its other end served by a thread. A writer that outlives its
// reader must not kill the process, so SIGPIPE is ignored meanwhile.
class FifoStreamTest : public FileStreamTest {
 protected:
  void SetUp() override {
    path_ = dir_.File("fifo");
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    old_pipe_ = ::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    // Joined before the signal handler is restored, since the peer may still be writing to a pipe
    // without a reader. A std::thread destroyed while joinable would also end the process.
    if (peer_.joinable()) peer_.join();
    ::signal(SIGPIPE, old_pipe_);
  }

  // If the stream never opened its end, open it here so the peer can finish.
  void ReleasePeer(int flags) {
    // O_NONBLOCK keeps this open from waiting for the other end, which may already be gone.
    const int fd = ::open(path_.c_str(), flags | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }

  std::string path_;
  std::thread peer_;
  // Starts as the default action because TearDown runs even when SetUp stopped at mkfifo, before
  // the real handler was saved.
  void (*old_pipe_)(int) = SIG_DFL;
};

TEST_F(FifoStreamTest, ReadOnlyBecomesAMemoryCopy) {
  const Bytes sent = Sequence(10000);  // more than one pipe write
  // Opening a FIFO normally waits for the other end, so the writer needs a thread of its own. It
  // holds sent by reference, which is why the join below comes before any assertion that could
  // leave the test.
  peer_ = std::thread([this, &sent] {
    const int fd = ::open(path_.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < sent.size()) {
      // A pipe may take only part of the data at a time, so the loop goes on from what was
      // accepted. An error, such as a reader that has gone, ends it.
      const ssize_t n = ::write(fd, sent.data() + done, sent.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  auto stream = OpenFileStream(Path(path_), TOpenMode::kRead);
  if (stream == nullptr) ReleasePeer(O_RDONLY);
  peer_.join();
  ASSERT_NE(stream, nullptr);
  // A FIFO cannot seek, but the result must: its contents are in a memory stream, with a size and
  // free positioning, as the checks below use.
  EXPECT_NE(dynamic_cast<TBankStream*>(stream.get()), nullptr);
  EXPECT_EQ(stream->Pos(), 0);
  ASSERT_EQ(stream->Size(), 10000);
  EXPECT_EQ(stream->Seek(9998), 9998);
  EXPECT_EQ(stream->ReadShort(), sent[9998] | (sent[9999] << 8));
  stream->Seek(0);
  EXPECT_EQ(test::ReadText(*stream, 10000), String(sent.begin(), sent.end()));
  stream->Close();
}

TEST_F(FifoStreamTest, WriteOnlyStaysSequentialAndReachesTheReader) {
  // Filled by the peer thread without a lock, so it may be looked at only after the join.
  Bytes received;
  peer_ = std::thread([this, &received] {
    const int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0) return;
    std::uint8_t chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      received.insert(received.end(), chunk, chunk + n);
    }
    ::close(fd);
  });
  auto stream = OpenFileStream(Path(path_), TOpenMode::kWrite);
  if (stream == nullptr) {
    ReleasePeer(O_WRONLY);
    peer_.join();
    FAIL() << "a write-only FIFO did not open";
  }
  EXPECT_NE(dynamic_cast<TCStream*>(stream.get()), nullptr);
  // The open FIFO has no position, and -1 says so, the same answer as the default of TStream.
  EXPECT_EQ(stream->Pos(), -1);
  const Bytes sent = Sequence(9000);
  stream->WriteBytes(sent.data(), static_cast<std::int32_t>(sent.size()));
  stream->WriteByte(0);
  // Must come before the join: the peer reads until the end of the pipe, which it sees only when
  // the writing end is closed.
  stream->Close();
  peer_.join();
  Bytes expected = sent;
  expected.push_back(0);
  EXPECT_EQ(received, expected);
}

TEST_F(FifoStreamTest, ReadWriteDoesNotOpen) {
  // No peer is started here, so the open must fail at once; one that waited for the other end
  // would hang the test.
  EXPECT_EQ(OpenFileStream(Path(path_), TOpenMode::kUpdate), nullptr);
}
#else
TEST(FifoStreamTest, NotOnWindows) { GTEST_SKIP() << "FIFOs are a POSIX file type; Windows has none"; }
#endif

// /dev/full takes writes into the C library's buffer and fails only when the
// buffer goes out.
TEST(FileCloseTest, LostWriteOutRaisesOnClose) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  auto stream = OpenFileStream(u"/dev/full", TOpenMode::kWrite);
  ASSERT_NE(stream, nullptr);
  test::WriteText(*stream, u"abc");
  // The three bytes fit into the buffer, so WriteText succeeds and the loss first shows when Close
  // writes them out.
  EXPECT_THROW(stream->Close(), TStreamWriteException);
  EXPECT_EQ(stream->Close(), 0);  // already closed: nothing more to report
  // An update stream has no buffer: its write itself fails.
  auto update = OpenFileStream(u"/dev/full", TOpenMode::kUpdate);
  ASSERT_NE(update, nullptr);
  EXPECT_THROW(test::WriteText(*update, u"abc"), TStreamWriteException);
  EXPECT_NO_THROW(update->Close());
}

// A flush or a sync whose bytes do not reach the file fails the run; a
// device has nothing to sync, and a sync of it is no failure.
TEST(FileCloseTest, FlushAndSyncRaiseWhenTheBytesDoNotGoOut) {
  struct Case {
    const char* path;
    bool sync;
    bool raises;
  };
  const Case cases[] = {{"/dev/full", false, true}, {"/dev/full", true, true}, {"/dev/null", true, false},
                        {"/dev/null", false, false}};
  for (const Case& c : cases) {
    if (::access(c.path, W_OK) != 0) GTEST_SKIP() << "no " << c.path;
    {
      SCOPED_TRACE(testing::Message() << c.path << (c.sync ? " sync" : " flush"));
      // The stream is destroyed at the end of the block without a Close. In the raising cases its
      // output is already lost, and the destructor must stay quiet about it.
      auto stream = OpenFileStream(Path(c.path), TOpenMode::kWrite);
      ASSERT_NE(stream, nullptr);
      test::WriteText(*stream, u"abc");
      const auto flush = [&] { c.sync ? SyncStream(*stream) : static_cast<void>(stream->Flush()); };
      if (c.raises) {
        EXPECT_THROW(flush(), TStreamWriteException);
      } else {
        EXPECT_NO_THROW(flush());
      }
    }
  }
}

TEST(FileCloseTest, ReadOnlyCloseAndDestructionReportNothing) {
  if (::access("/dev/full", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  auto reader = OpenFileStream(u"/dev/full", TOpenMode::kRead);
  ASSERT_NE(reader, nullptr);
  // Reading /dev/full gives zero bytes; only writes to it fail. Nothing was written, so Close has
  // no loss to report.
  EXPECT_EQ(test::ReadByteFrom(*reader), 0);
  EXPECT_NO_THROW(reader->Close());
}

// A stream destroyed with its output lost (an error already on its way up)
// must not throw from its destructor: that would end the process before the
// error is reported.
TEST(FileCloseTest, DestroyingAStreamWithLostOutputEndsNothing) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // Runs the block in a child process, because an exception leaving a destructor would call
  // std::terminate and take the whole test program down. Exit code 0 is reached only if the
  // destructor returns; 2 means that the device did not open.
  EXPECT_EXIT(
      {
        {
          auto writer = OpenFileStream(u"/dev/full", TOpenMode::kWrite);
          if (writer == nullptr) std::_Exit(2);
          test::WriteText(*writer, u"abc");
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lzhdat
