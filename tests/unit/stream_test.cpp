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
#include "unit/test_support.h"

#ifdef _WIN32
#include <direct.h>
// Windows folders have no mode bits.
inline int mkdir(const char* path, int) { return _mkdir(path); }
#endif

namespace lzhdat {
namespace {

using test::Bytes;

String Path(const std::string& path) { return String(path.begin(), path.end()); }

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
  EXPECT_EQ(stream.Eof(), 0);  // -1 is not 0
  EXPECT_EQ(stream.Seek(5), -1);
  EXPECT_EQ(stream.Flush(), 0);
  EXPECT_EQ(stream.Close(), 0);

  std::uint8_t byte = 0;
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

TEST(MemoryStreamTest, FourByteBlockBounds) {
  std::uint8_t block[4] = {};
  auto stream = CreateMemoryStream(block, 4, 1, 1);
  ASSERT_NE(stream, nullptr);
  stream->WriteInt(0x44332211);
  EXPECT_EQ(Bytes(block, block + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(stream->Eof(), 1);
  EXPECT_THROW(stream->WriteByte(0x55), TStreamWriteException);
  EXPECT_EQ(Bytes(block, block + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));

  struct SeekCase {
    std::int32_t to;
    std::int32_t lands;
  };
  const SeekCase seeks[] = {
      {-3, 0}, {9, 4}, {4, 4}, {std::numeric_limits<std::int32_t>::min(), 0},
      {std::numeric_limits<std::int32_t>::max(), 4}, {2, 2}};
  for (const SeekCase& s : seeks) {
    SCOPED_TRACE(testing::Message() << "Seek(" << s.to << ")");
    EXPECT_EQ(stream->Seek(s.to), s.lands);
    EXPECT_EQ(stream->Pos(), s.lands);
  }
  EXPECT_EQ(stream->ReadByte(), 0x33);
  EXPECT_EQ(stream->ReadByte(), 0x44);
  EXPECT_EQ(stream->Eof(), 1);
  EXPECT_THROW(stream->ReadByte(), TStreamReadException);
}

TEST(MemoryStreamTest, WriteCutAtTheEndKeepsWhatFitted) {
  std::uint8_t block[3] = {};
  auto stream = CreateMemoryStream(block, 3, 1, 1);
  EXPECT_THROW(stream->WriteInt(0x44332211), TStreamWriteException);
  EXPECT_EQ(Bytes(block, block + 3), (Bytes{0x11, 0x22, 0x33}));
  EXPECT_EQ(stream->Pos(), 3);
}

TEST(MemoryStreamTest, ReadIntWithTwoBytesLeftRaisesAndEndsAtTheEnd) {
  std::uint8_t block[6] = {1, 2, 3, 4, 5, 6};
  auto stream = CreateMemoryStream(block, 6, 1, 0);
  stream->Seek(4);
  EXPECT_THROW(stream->ReadInt(), TStreamReadException);
  EXPECT_EQ(stream->Eof(), 1);
}

TEST(MemoryStreamTest, AccessFlagsAreHonouredWhateverTheBlockHolds) {
  std::uint8_t block[2] = {0xAB, 0xCD};
  auto unreadable = CreateMemoryStream(block, 2, 0, 1);
  EXPECT_THROW(unreadable->ReadByte(), TStreamReadException);
  EXPECT_EQ(unreadable->Pos(), 0);

  auto unwriteable = CreateMemoryStream(block, 2, 1, 0);
  EXPECT_THROW(unwriteable->WriteByte(0), TStreamWriteException);
  EXPECT_EQ(Bytes(block, block + 2), (Bytes{0xAB, 0xCD}));
  EXPECT_EQ(unwriteable->ReadShort(), 0xCDAB);
}

TEST(MemoryStreamTest, EmptyBlockIsAtTheEndFromTheStart) {
  std::uint8_t unused = 0;
  auto stream = CreateMemoryStream(&unused, 0, 1, 1);
  EXPECT_EQ(stream->Eof(), 1);
  EXPECT_EQ(stream->Size(), 0);
  EXPECT_EQ(stream->ReadBytes(&unused, 0), 0);
  EXPECT_EQ(stream->WriteBytes(&unused, 0), 0);
  EXPECT_EQ(stream->ReadString(0), String());
  EXPECT_THROW(stream->ReadByte(), TStreamReadException);
  EXPECT_THROW(stream->WriteByte(0), TStreamWriteException);
}

TEST(MemoryStreamTest, CloseLeavesItUsable) {
  std::uint8_t block[2] = {7, 8};
  auto stream = CreateMemoryStream(block, 2, 1, 1);
  EXPECT_EQ(stream->ReadByte(), 7);
  EXPECT_EQ(stream->Close(), 0);
  EXPECT_EQ(stream->Pos(), 1);
  EXPECT_EQ(stream->ReadByte(), 8);
}

TEST(BankStreamTest, WritePastTheEndGrowsExactlyToIt) {
  TBankStream stream(Bytes{1, 2, 3});
  EXPECT_EQ(stream.Size(), 3);
  EXPECT_EQ(stream.Seek(10), 3);
  EXPECT_EQ(stream.Seek(-1), 0);
  stream.Seek(2);
  stream.WriteInt(0x0D0C0B0A);
  EXPECT_EQ(stream.Size(), 6);
  EXPECT_EQ(stream.Eof(), 1);
  stream.Seek(0);
  EXPECT_EQ(stream.ReadString(6), (String{1, 2, 0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_THROW(stream.ReadByte(), TStreamReadException);
}

// ---- Typed fields ----

TEST(TypedFieldTest, ReadsAreLittleEndianWithTheirWidths) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<std::int32_t(TStream&)> read;
    std::int32_t value;
  };
  const Case cases[] = {
      {"ReadShort 34 12", {0x34, 0x12}, [](TStream& s) { return s.ReadShort(); }, 0x1234},
      {"ReadShort FF FF", {0xFF, 0xFF}, [](TStream& s) { return s.ReadShort(); }, 65535},
      {"ReadInt FE FF FF FF", {0xFE, 0xFF, 0xFF, 0xFF}, [](TStream& s) { return s.ReadInt(); }, -2},
      {"ReadInt 00 00 00 80", {0, 0, 0, 0x80}, [](TStream& s) { return s.ReadInt(); },
       std::numeric_limits<std::int32_t>::min()},
      {"ReadInt 04 03 02 01", {4, 3, 2, 1}, [](TStream& s) { return s.ReadInt(); }, 0x01020304},
      {"ReadByte C9", {0xC9}, [](TStream& s) { return s.ReadByte(); }, 201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block = c.bytes;
    auto stream = CreateMemoryStream(block.data(), static_cast<std::int32_t>(block.size()), 1, 0);
    EXPECT_EQ(c.read(*stream), c.value);
    EXPECT_EQ(stream->Eof(), 1);
  }
}

TEST(TypedFieldTest, WritesAreLittleEndianAndCutToTheirWidth) {
  struct Case {
    const char* name;
    std::function<void(TStream&)> write;
    Bytes bytes;
  };
  const Case cases[] = {
      {"WriteShort(-1)", [](TStream& s) { s.WriteShort(-1); }, {0xFF, 0xFF}},
      {"WriteShort(0x12345)", [](TStream& s) { s.WriteShort(0x12345); }, {0x45, 0x23}},
      {"WriteInt(258)", [](TStream& s) { s.WriteInt(258); }, {0x02, 0x01, 0x00, 0x00}},
      {"WriteInt(-2)", [](TStream& s) { s.WriteInt(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"WriteByte(300)", [](TStream& s) { s.WriteByte(300); }, {0x2C}},
      {"WriteByte(-1)", [](TStream& s) { s.WriteByte(-1); }, {0xFF}},
      {"WriteString of 5 units", [](TStream& s) { s.WriteString(String{u'a', u'\x20AC', 0, u'\x00C9', u'z'}); },
       {0x61, 0xAC, 0x00, 0xC9, 0x7A}},
      {"WriteString empty", [](TStream& s) { s.WriteString(String()); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One spare byte shows that nothing beyond the field is written.
    Bytes block(c.bytes.size() + 1, 0x5A);
    auto stream = CreateMemoryStream(block.data(), static_cast<std::int32_t>(block.size()), 1, 1);
    c.write(*stream);
    EXPECT_EQ(stream->Pos(), static_cast<std::int32_t>(c.bytes.size()));
    Bytes expected = c.bytes;
    expected.push_back(0x5A);
    EXPECT_EQ(block, expected);
  }
}

TEST(TypedFieldTest, ReadStringTakesOneUnitPerByte) {
  Bytes block = {0x41, 0x00, 0xC9, 0xFF};
  auto stream = CreateMemoryStream(block.data(), 4, 1, 0);
  EXPECT_EQ(stream->ReadString(4), (String{0x41, 0x00, 0xC9, 0xFF}));
  EXPECT_EQ(stream->ReadString(0), String());  // at the end, without raising
  stream->Seek(2);
  EXPECT_THROW(stream->ReadString(3), TStreamReadException);
}

// ---- Copying ----

// A stream over a byte vector that logs every raw transfer, so the order of
// reads and writes and their sizes can be seen.
class RecordingStream : public TStream {
 public:
  RecordingStream(Bytes data, std::vector<std::string>& log, char tag) : data_(std::move(data)), log_(log), tag_(tag) {}

  std::int32_t Pos() override { return pos_; }
  std::int32_t Size() override { return static_cast<std::int32_t>(data_.size()); }
  std::int32_t Read(std::uint8_t* buf, std::int32_t count) override {
    const std::int32_t n = std::min(count, Size() - pos_);
    if (n <= 0) return 0;
    std::copy(data_.begin() + pos_, data_.begin() + pos_ + n, buf);
    pos_ += n;
    log_.push_back(std::string(1, tag_) + "R" + std::to_string(n));
    return n;
  }
  std::int32_t Write(const std::uint8_t* buf, std::int32_t count) override {
    if (count <= 0) return 0;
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
  const Case cases[] = {
      {10000, 4096, {"sR4096", "tW4096", "sR4096", "tW4096", "sR1808", "tW1808"}},
      {8192, 4096, {"sR4096", "tW4096", "sR4096", "tW4096"}},
      {1, 4096, {"sR1", "tW1"}},
      {3, 1, {"sR1", "tW1", "sR1", "tW1", "sR1", "tW1"}},
      {0, 4096, {}},
      {-5, 4096, {}},
  };
  const Bytes source_bytes = Sequence(12000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << ", buffer " << c.buffer);
    std::vector<std::string> log;
    RecordingStream source(source_bytes, log, 's');
    RecordingStream target(Bytes(), log, 't');
    EXPECT_EQ(CopyStreamBytes(source, target, c.count, c.buffer), 0);
    EXPECT_EQ(log, c.log);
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
  EXPECT_THROW(CopyStreamBytes(source, target, 10000, 4096), TStreamReadException);
  EXPECT_EQ(target.data(), Bytes(source_bytes.begin(), source_bytes.begin() + 8192));
}

TEST(CopyStreamBytesTest, FullTargetRaisesWriteError) {
  Bytes from = Sequence(10);
  Bytes to(4, 0);
  auto source = CreateMemoryStream(from.data(), 10, 1, 0);
  auto target = CreateMemoryStream(to.data(), 4, 1, 1);
  EXPECT_THROW(CopyStreamBytes(*source, *target, 10, 4096), TStreamWriteException);
  EXPECT_EQ(to, Bytes(from.begin(), from.begin() + 4));
}

// ---- Files ----

class FileStreamTest : public testing::Test {
 protected:
  std::string Make(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_.File(name);
    test::WriteFile(path, bytes);
    return path;
  }
  test::TempDir dir_;
};

TEST_F(FileStreamTest, MissingFileOnlyWriteOnlyCreatesIt) {
  struct Case {
    std::int32_t readable;
    std::int32_t writeable;
    bool opens;
  };
  const Case cases[] = {{1, 1, false}, {1, 0, false}, {0, 0, false}, {0, 1, true}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.readable << ", " << c.writeable << ")");
    const std::string path = dir_.File("missing" + std::to_string(i++));
    auto stream = OpenFileStream(Path(path), c.readable, c.writeable);
    EXPECT_EQ(stream != nullptr, c.opens);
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
  auto stream = OpenFileStream(Path(path), 0, 1);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Size(), 0);
  EXPECT_TRUE(test::ReadFile(path).empty());
  stream->WriteString(u"new");
  EXPECT_EQ(stream->Size(), 3);
  stream->Close();
  EXPECT_EQ(test::ReadFile(path), (Bytes{'n', 'e', 'w'}));
}

TEST_F(FileStreamTest, ReadWriteOverwritesInPlace) {
  const Bytes original = Sequence(100);
  const std::string path = Make("archive", original);
  auto stream = OpenFileStream(Path(path), 1, 1);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Size(), 100);
  EXPECT_EQ(stream->Seek(10), 10);
  const std::uint8_t patch[3] = {0xEE, 0xEE, 0xEE};
  stream->WriteBytes(patch, 3);
  EXPECT_EQ(stream->Pos(), 13);
  EXPECT_EQ(stream->Size(), 100);
  // Reading after a write needs a seek in between, as the callers do.
  EXPECT_EQ(stream->Seek(9), 9);
  EXPECT_EQ(stream->ReadByte(), original[9]);
  EXPECT_EQ(stream->ReadByte(), 0xEE);
  stream->Close();

  Bytes expected = original;
  expected[10] = expected[11] = expected[12] = 0xEE;
  EXPECT_EQ(test::ReadFile(path), expected);
}

TEST_F(FileStreamTest, WritePastTheEndRaisesTheSize) {
  const std::string path = Make("grow", Sequence(4));
  auto stream = OpenFileStream(Path(path), 1, 1);
  ASSERT_NE(stream, nullptr);
  stream->Seek(2);
  stream->WriteInt(-1);
  EXPECT_EQ(stream->Pos(), 6);
  EXPECT_EQ(stream->Size(), 6);
  stream->Seek(0);
  stream->ReadInt();
  EXPECT_EQ(stream->Size(), 6);  // reads never change it
  stream->Close();
  EXPECT_EQ(test::ReadFile(path).size(), 6u);
}

TEST_F(FileStreamTest, SeekBeyondTheEndAndNegativeSeek) {
  const std::string path = Make("hundred", Sequence(100));
  auto stream = OpenFileStream(Path(path), 1, 0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Seek(40), 40);
  EXPECT_EQ(stream->Seek(-1), 40);  // refused: the position stays
  EXPECT_EQ(stream->Pos(), 40);
  EXPECT_EQ(stream->ReadByte(), Sequence(100)[40]);

  EXPECT_EQ(stream->Seek(150), 150);
  EXPECT_EQ(stream->Pos(), 150);
  EXPECT_EQ(stream->Size(), 100);
  EXPECT_EQ(stream->Eof(), 0);
  EXPECT_THROW(stream->ReadByte(), TStreamReadException);
  stream->Close();
}

TEST_F(FileStreamTest, ReadIntWithTwoBytesLeft) {
  const std::string path = Make("six", Sequence(6));
  auto stream = OpenFileStream(Path(path), 1, 0);
  ASSERT_NE(stream, nullptr);
  stream->Seek(4);
  EXPECT_THROW(stream->ReadInt(), TStreamReadException);
  EXPECT_EQ(stream->Pos(), 6);
  EXPECT_EQ(stream->Eof(), 1);
  stream->Close();
}

TEST_F(FileStreamTest, TransfersTheOpenModeForbidsRaise) {
  const std::string path = Make("data", Sequence(8));
  auto write_only = OpenFileStream(Path(path), 0, 1);
  ASSERT_NE(write_only, nullptr);
  EXPECT_THROW(write_only->ReadByte(), TStreamReadException);
  write_only->Close();

  test::WriteFile(path, Sequence(8));
  auto read_only = OpenFileStream(Path(path), 1, 0);
  ASSERT_NE(read_only, nullptr);
  EXPECT_THROW(read_only->WriteByte(1), TStreamWriteException);
  read_only->Close();
  EXPECT_EQ(test::ReadFile(path), Sequence(8));
}

TEST_F(FileStreamTest, CloseTwiceIsHarmless) {
  const std::string path = Make("ten", Sequence(10));
  for (const std::int32_t writeable : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "writeable " << writeable);
    auto stream = OpenFileStream(Path(path), 1, writeable);
    ASSERT_NE(stream, nullptr);
    stream->Seek(3);
    EXPECT_EQ(stream->Close(), 0);
    // The file is released once: a second fclose would be a double free.
    EXPECT_EQ(stream->Close(), 0);
  }
  EXPECT_EQ(test::ReadFile(path), Sequence(10));
}

TEST_F(FileStreamTest, PathsThatNameNoFile) {
  const std::string existing = Make("x", Sequence(3));
  const String cases[] = {
      String(),
      Path(dir_.File("a::b")),
      u"::" + Path(existing),
      Path(existing) + u"::",
  };
  for (const String& path : cases) {
    SCOPED_TRACE(testing::Message() << "length " << path.size());
    for (const std::int32_t readable : {0, 1}) {
      EXPECT_EQ(OpenFileStream(path, readable, 1), nullptr);
      EXPECT_EQ(OpenFileStream(path, readable, 0), nullptr);
    }
  }
  EXPECT_FALSE(test::FileExists(dir_.File("a::b")));
  EXPECT_FALSE(test::FileExists(existing + "::"));
  EXPECT_EQ(test::ReadFile(existing), Sequence(3));  // not truncated by (0, 1)
}

TEST_F(FileStreamTest, BackslashIsASeparator) {
  ASSERT_EQ(::mkdir(dir_.File("sub").c_str(), 0700), 0);
  const std::string real = Make("sub/f.bin", Bytes{0x42, 0x43});

  auto reader = OpenFileStream(Path(dir_.path()) + u"\\sub\\f.bin", 1, 0);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Size(), 2);
  EXPECT_EQ(reader->ReadShort(), 0x4342);
  reader->Close();

  auto writer = OpenFileStream(Path(dir_.path()) + u"/sub\\g.bin", 0, 1);
  ASSERT_NE(writer, nullptr);
  writer->WriteByte(7);
  writer->Close();
  EXPECT_EQ(test::ReadFile(dir_.File("sub/g.bin")), Bytes{7});
#ifndef _WIN32  // there "sub\\g.bin" is the file sub/g.bin itself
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
  const Case cases[] = {{7, 100}, {7, 128 * 1024 - 1}, {7, 128 * 1024}, {4099, 300000}, {0, 1 << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", count " << c.count);
    const Bytes data = Sequence(c.offset + static_cast<std::size_t>(c.count) + 10);
    const std::string from = Make("from", data);
    const std::string to = dir_.File("to");
    auto source = OpenFileStream(Path(from), 1, 0);
    auto target = OpenFileStream(Path(to), 0, 1);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    source->Seek(static_cast<std::int32_t>(c.offset));
    target->WriteString(u"hdr");
    CopyStreamBytes(*source, *target, c.count, 4096);
    EXPECT_EQ(source->Pos(), static_cast<std::int32_t>(c.offset) + c.count);
    EXPECT_EQ(target->Pos(), 3 + c.count);
    EXPECT_EQ(target->Size(), 3 + c.count);
    EXPECT_EQ(source->ReadByte(), data[c.offset + static_cast<std::size_t>(c.count)]);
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
  auto source = OpenFileStream(Path(from), 1, 0);
  auto target = OpenFileStream(Path(to), 0, 1);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(target, nullptr);
  EXPECT_THROW(CopyStreamBytes(*source, *target, 300000, 4096), TStreamReadException);
  target->Close();
  EXPECT_EQ(test::ReadFile(to), Bytes(data.begin(), data.begin() + 200000 / 4096 * 4096));
}

TEST_F(FileStreamTest, DirectoryDoesNotOpen) {
  const String path = Path(dir_.path());
  for (const auto& mode : {std::pair<int, int>{1, 0}, {0, 1}, {1, 1}, {0, 0}}) {
    SCOPED_TRACE(testing::Message() << "(" << mode.first << ", " << mode.second << ")");
    EXPECT_EQ(OpenFileStream(path, mode.first, mode.second), nullptr);
  }
}

TEST_F(FileStreamTest, FilesFromTwoGiBOnDoNotOpen) {
  struct Case {
    std::int64_t length;
    bool opens;
  };
  const std::int64_t two_gib = std::int64_t{1} << 31;
  const Case cases[] = {{two_gib - 1, true}, {two_gib, false}, {two_gib + 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length);
    const std::string path = dir_.File("sparse");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const bool sized = ::ftruncate(fd, static_cast<off_t>(c.length)) == 0;
    ::close(fd);
    if (!sized) GTEST_SKIP() << "this file system cannot make a sparse file";

    for (const std::int32_t writeable : {0, 1}) {
      auto stream = OpenFileStream(Path(path), 1, writeable);
      EXPECT_EQ(stream != nullptr, c.opens) << "writeable " << writeable;
      if (stream != nullptr) {
        EXPECT_EQ(stream->Size(), std::numeric_limits<std::int32_t>::max());
        stream->Seek(stream->Size() - 1);
        EXPECT_EQ(stream->ReadByte(), 0);
        EXPECT_EQ(stream->Eof(), 1);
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
    auto target = OpenFileStream(Path(path), 0, 1);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->Seek(c.start), c.start);
    bool refused = false;
    try {
      if (c.kernelCopy) {
        auto from = OpenFileStream(Path(source), 1, 0);
        ASSERT_NE(from, nullptr);
        CopyStreamBytes(*from, *target, static_cast<std::int32_t>(member.size()), 4096);
      } else {
        const Bytes bytes(static_cast<std::size_t>(std::min(4, kLast - c.start + 1)), 0x41);
        target->WriteBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()));
      }
      target->Close();
    } catch (const TStreamLimitException& error) {
      refused = true;
      EXPECT_NE(error.ToString().find(u"2 GiB"), String::npos);
    }
    EXPECT_EQ(refused, c.refused);
    target.reset();
    EXPECT_LE(std::filesystem::file_size(path), static_cast<std::uintmax_t>(kLast));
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
    if (peer_.joinable()) peer_.join();
    ::signal(SIGPIPE, old_pipe_);
  }

  // If the stream never opened its end, open it here so the peer can finish.
  void ReleasePeer(int flags) {
    const int fd = ::open(path_.c_str(), flags | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }

  std::string path_;
  std::thread peer_;
  void (*old_pipe_)(int) = SIG_DFL;
};

TEST_F(FifoStreamTest, ReadOnlyBecomesAMemoryCopy) {
  const Bytes sent = Sequence(10000);  // more than one pipe write
  peer_ = std::thread([this, &sent] {
    const int fd = ::open(path_.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < sent.size()) {
      const ssize_t n = ::write(fd, sent.data() + done, sent.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  auto stream = OpenFileStream(Path(path_), 1, 0);
  if (stream == nullptr) ReleasePeer(O_RDONLY);
  peer_.join();
  ASSERT_NE(stream, nullptr);
  EXPECT_NE(dynamic_cast<TBankStream*>(stream.get()), nullptr);
  EXPECT_EQ(stream->Pos(), 0);
  ASSERT_EQ(stream->Size(), 10000);
  EXPECT_EQ(stream->Seek(9998), 9998);
  EXPECT_EQ(stream->ReadShort(), sent[9998] | (sent[9999] << 8));
  stream->Seek(0);
  EXPECT_EQ(stream->ReadString(10000), String(sent.begin(), sent.end()));
  stream->Close();
}

TEST_F(FifoStreamTest, WriteOnlyStaysSequentialAndReachesTheReader) {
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
  auto stream = OpenFileStream(Path(path_), 0, 1);
  if (stream == nullptr) {
    ReleasePeer(O_WRONLY);
    peer_.join();
    FAIL() << "a write-only FIFO did not open";
  }
  EXPECT_NE(dynamic_cast<TCStream*>(stream.get()), nullptr);
  EXPECT_EQ(stream->Pos(), -1);
  const Bytes sent = Sequence(9000);
  stream->WriteBytes(sent.data(), static_cast<std::int32_t>(sent.size()));
  stream->WriteByte(0);
  stream->Close();
  peer_.join();
  Bytes expected = sent;
  expected.push_back(0);
  EXPECT_EQ(received, expected);
}

TEST_F(FifoStreamTest, ReadWriteDoesNotOpen) {
  EXPECT_EQ(OpenFileStream(Path(path_), 1, 1), nullptr);
}
#else
TEST(FifoStreamTest, NotOnWindows) { GTEST_SKIP() << "FIFOs are a POSIX file type; Windows has none"; }
#endif

// /dev/full takes writes into the C library's buffer and fails only when the
// buffer goes out.
TEST(FileCloseTest, LostWriteOutRaisesOnClose) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (const std::int32_t readable : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "readable " << readable);
    auto stream = OpenFileStream(u"/dev/full", readable, 1);
    ASSERT_NE(stream, nullptr);
    stream->WriteString(u"abc");
    EXPECT_THROW(stream->Close(), TStreamWriteException);
    EXPECT_EQ(stream->Close(), 0);  // already closed: nothing more to report
  }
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
    for (const std::int32_t readable : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.path << (c.sync ? " sync" : " flush") << " readable " << readable);
      auto stream = OpenFileStream(Path(c.path), readable, 1);
      ASSERT_NE(stream, nullptr);
      stream->WriteString(u"abc");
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
  auto reader = OpenFileStream(u"/dev/full", 1, 0);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->ReadByte(), 0);
  EXPECT_NO_THROW(reader->Close());
}

// A stream destroyed with its output lost (an error already on its way up)
// must not throw from its destructor: that would end the process before the
// error is reported.
TEST(FileCloseTest, DestroyingAStreamWithLostOutputEndsNothing) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_EXIT(
      {
        {
          auto writer = OpenFileStream(u"/dev/full", 0, 1);
          if (writer == nullptr) std::_Exit(2);
          writer->WriteString(u"abc");
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lzhdat
