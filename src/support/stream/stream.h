// Byte streams: every byte the tool reads or writes passes through a TStream.
//
// Two rules hold throughout: an open that fails is a null result, never an
// error; a read or write that moves fewer bytes than asked for raises
// TStreamReadException or TStreamWriteException. Positions, sizes and counts
// are 32-bit signed; multi-byte fields are little-endian.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "support/text/exception.h"
#include "support/text/string.h"

namespace lzhdat {

class TStreamException : public TException {};

class TStreamReadException final : public TStreamException {
 public:
  String ToString() const override;
};

class TStreamWriteException final : public TStreamException {
 public:
  String ToString() const override;
};

// A write would end past the last 32-bit position; nothing of it was written.
class TStreamLimitException final : public TStreamException {
 public:
  String ToString() const override;
};

// The raw operations and their defaults: no position, nothing to read or write.
class TIO {
 public:
  TIO() = default;
  TIO(const TIO&) = delete;
  TIO& operator=(const TIO&) = delete;
  virtual ~TIO() = default;

  virtual std::int32_t Pos();
  virtual std::int32_t Size();
  virtual std::int32_t Seek(std::int32_t pos);
  virtual std::int32_t Flush();
  virtual std::int32_t Close();
  // Bytes transferred, 0 to count; 0 when nothing can move.
  virtual std::int32_t Read(std::uint8_t* buf, std::int32_t count);
  virtual std::int32_t Write(const std::uint8_t* buf, std::int32_t count);
};

// Exact counts and typed fields, all built on Read and Write; no kind replaces them.
class TStream : public TIO {
 public:
  std::int32_t ReadBytes(std::uint8_t* buf, std::int32_t count);
  std::int32_t WriteBytes(const std::uint8_t* buf, std::int32_t count);

  std::int32_t ReadShort();  // 0..65535
  std::int32_t WriteByte(std::int32_t value);   // low 8 bits
  std::int32_t WriteShort(std::int32_t value);  // low 16 bits
};

// How a file is opened: read from its start, written anew (truncated or
// made), or updated where it stands (read and written, never truncated).
enum class TOpenMode { kRead, kWrite, kUpdate };

// A file opened through the C library. A write stream, and a read stream of
// anything but a regular file, go through the C library's buffer (128 KiB);
// a regular file read reads through a window of its own (128 KiB), with one
// positioned read each time the window moves, so that the many small reads
// of a header cost no call into the library. An update stream reads through
// a window too (64 KiB) and writes each piece with one positioned write, so
// that a seek costs nothing and reads and writes never meet in a C library
// buffer.
class TCStream final : public TStream {
 public:
  // Null when the file cannot be opened, is a directory, or is 2 GiB or more.
  static std::unique_ptr<TCStream> OpenFile(const String& path, TOpenMode mode);
  // Takes over a file the caller opened: buffered, and handed to the kernel
  // for long copies, as OpenFile's files are. Null, the file closed, when its
  // position and size cannot be told; on a throw the file is closed too.
  static std::unique_ptr<TCStream> CreateWithCStream(std::FILE* file, TOpenMode mode);

  // The file, for the calls the stream has no part in (its mode, its sync).
  std::FILE* Handle() const { return _cstream; }

  ~TCStream() override;

  std::int32_t Pos() override;
  std::int32_t Size() override;
  // Writes out the buffered bytes first: a failure there raises
  // TStreamWriteException.
  std::int32_t Seek(std::int32_t pos) override;
  // Writes out what was written since the last Flush or Seek; raises
  // TStreamWriteException when a stream opened for writing cannot.
  std::int32_t Flush() override;
  // Flushes and has the system put the file's bytes on the disk; raises
  // TStreamWriteException when either fails.
  void Sync();
  // Raises TStreamWriteException when a stream opened for writing cannot
  // write out its last buffered bytes; the file is released either way.
  std::int32_t Close() override;
  std::int32_t Read(std::uint8_t* buf, std::int32_t count) override;
  // A write that would end past 2^31 - 1 raises TStreamLimitException.
  std::int32_t Write(const std::uint8_t* buf, std::int32_t count) override;

  // Moves up to count bytes from here to target inside the operating system,
  // when both are regular files and this one holds them all; both positions
  // advance past what was moved. Returns that number, which may be anything
  // from 0 to count: the caller moves the rest itself. A failed flush before
  // the copy, or a seek after it that does not land, raises; a target that
  // would pass 2^31 - 1 raises TStreamLimitException.
  std::int32_t TransferTo(TCStream& target, std::int32_t count);

 private:
  static constexpr std::size_t kBufferAlignment = 4096;
  struct FreeBuffer {
    void operator()(char* buffer) const { ::operator delete[](buffer, std::align_val_t{kBufferAlignment}); }
  };

  TCStream(std::FILE* file, TOpenMode mode);
  bool Release();  // closes the file; false when buffered output was lost
  bool Writes() const { return _mode != TOpenMode::kRead; }
  bool Windowed() const { return _windowSize > 0; }
  std::int32_t ReadInWindow(std::uint8_t* buf, std::int32_t count);
  std::int32_t WriteAtPosition(const std::uint8_t* buf, std::int32_t count);

  std::int32_t _pos = 0;
  std::int32_t _size = 0;
  std::FILE* _cstream = nullptr;
  TOpenMode _mode = TOpenMode::kRead;
  bool _regular = false;  // a regular file, as opposed to a device or a pipe
  bool _unflushed = false;  // written to since the last Flush or Seek
  // The C library's buffer for this file, when larger than its default, or
  // the window's room.
  std::unique_ptr<char[], FreeBuffer> _buffer;
  // A windowed stream's bytes from _windowStart on, as read or written since.
  std::uint8_t* _window = nullptr;
  std::int32_t _windowSize = 0;
  std::int32_t _windowStart = 0;
  std::int32_t _windowLength = 0;
};

// A growable in-memory copy, readable and writeable; a write past the end
// grows it to end exactly where the write ends.
class TBankStream final : public TStream {
 public:
  explicit TBankStream(std::vector<std::uint8_t> bank);

  std::int32_t Pos() override;
  std::int32_t Size() override;
  std::int32_t Seek(std::int32_t pos) override;  // clamped to 0..Size()
  std::int32_t Read(std::uint8_t* buf, std::int32_t count) override;
  std::int32_t Write(const std::uint8_t* buf, std::int32_t count) override;

 private:
  std::int32_t _pos = 0;
  std::vector<std::uint8_t> _bank;
};

// True where path can name no file: empty, or on Windows holding "::", the
// syntax of a file's alternate streams.
bool NamesNoFile(const String& path);

// Null when NamesNoFile(path) or the file cannot be opened. A file that
// reports no position (a pipe, a FIFO) is read into memory when opened for
// reading, stays sequential when written, and is an open failure for an
// update.
std::unique_ptr<TStream> OpenFileStream(const String& path, TOpenMode mode);

// Flushes a file stream and has the system put its bytes on the disk
// (TCStream::Sync); other kinds have nothing to sync.
void SyncStream(TStream& stream);

// Has the system start putting count bytes of a file stream from pos on the
// disk without waiting (platform::StartWriteBack); other kinds have no disk.
void StartStreamWriteBack(TStream& stream, std::int32_t pos, std::int32_t count);

// Seeks to pos; a stream that does not get there raises TStreamReadException,
// so that nothing is read or written anywhere else.
void SeekExactly(TStream& stream, std::int32_t pos);

// Moves count bytes in chunks of bufferSize, each read in full before it is
// written. A count of 0 or less moves nothing.
std::int32_t CopyStreamBytes(TStream& source, TStream& target, std::int32_t count, std::int32_t bufferSize);

// Whether both paths, as the opener would take them, name one file: by the
// files' identity, kUnknown only where the file system gives none. A path
// that reaches no existing file is never the same as another.
enum class TFileSameness { kSame, kDifferent, kUnknown };
TFileSameness CompareFileNames(const String& left, const String& right);

// One piece of a header written in place: its position and its new bytes,
// and the bytes it replaces when the caller holds them as it read them.
struct TPatch {
  std::int32_t at = 0;
  const std::uint8_t* bytes = nullptr;
  std::int32_t count = 0;
  const std::uint8_t* old = nullptr;
};

// Writes the pieces, each with one write, so that no end leaves some of
// them new and others old: the end signals are held over from the first
// write to the last, and after a short or failed write the old bytes (a
// piece's own, else read first, from the stream's window where it holds
// them) go back before TStreamWriteException is raised.
void WritePatchesWhole(TStream& stream, const std::vector<TPatch>& patches);

// True when path, as the opener would take it, is where standard output or
// standard error goes (a file or a pipe, not a terminal): a copy written
// there would mix with the messages.
bool NamesStandardStream(const String& path);

// Which standard streams write to the file at path: a mask of these.
constexpr unsigned kStandardOutputStream = 1;
constexpr unsigned kStandardErrorStream = 2;
unsigned StandardStreamsOf(const String& path);

}  // namespace lzhdat
