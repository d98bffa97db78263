// The stream kinds, the file opener and the copy between streams.
#include "support/stream/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/platform.h"
#include "support/text/limits.h"

namespace lzhdat {

String TStreamReadException::ToString() const { return u"Error reading from stream"; }
String TStreamWriteException::ToString() const { return u"Error writing to stream"; }
String TStreamLimitException::ToString() const {
  return u"Cannot convert: the converted archive would pass " + limits::LargestFileText() + u" (" +
         DecimalString(limits::kLargestFile) + u" bytes), the most a level-1 archive can address";
}

// ---- TIO defaults ----

std::int32_t TIO::Pos() { return -1; }
std::int32_t TIO::Size() { return 0; }
std::int32_t TIO::Seek(std::int32_t) { return -1; }
std::int32_t TIO::Flush() { return 0; }
std::int32_t TIO::Close() { return 0; }
std::int32_t TIO::Read(std::uint8_t*, std::int32_t) { throw TError(u"Stream is not readable"); }
std::int32_t TIO::Write(const std::uint8_t*, std::int32_t) { throw TError(u"Stream is not writeable"); }

// ---- TStream ----

namespace {

// Calls move on what is left until count bytes have gone; false as soon as
// it moves nothing.
template <typename Byte, typename Move>
bool MoveAll(Byte* buf, std::int32_t count, Move move) {
  while (count > 0) {
    const std::int32_t n = move(buf, count);
    if (n <= 0) return false;
    buf += n;
    count -= n;
  }
  return true;
}

}  // namespace

std::int32_t TStream::ReadBytes(std::uint8_t* buf, std::int32_t count) {
  if (count <= 0) return count;
  // Nearly every read gets all it asks for at once.
  const std::int32_t first = Read(buf, count);
  if (first == count) return count;
  if (first <= 0 ||
      !MoveAll(buf + first, count - first, [this](std::uint8_t* at, std::int32_t n) { return Read(at, n); })) {
    throw TStreamReadException();
  }
  return count;
}

std::int32_t TStream::WriteBytes(const std::uint8_t* buf, std::int32_t count) {
  if (!MoveAll(buf, count, [this](const std::uint8_t* at, std::int32_t n) { return Write(at, n); })) {
    throw TStreamWriteException();
  }
  return count;
}

std::int32_t TStream::ReadShort() {
  std::uint8_t b[2];
  ReadBytes(b, 2);
  return b[0] | (b[1] << 8);
}

std::int32_t TStream::WriteByte(std::int32_t value) {
  const std::uint8_t b[1] = {static_cast<std::uint8_t>(value & 0xFF)};
  WriteBytes(b, 1);
  return 0;
}

std::int32_t TStream::WriteShort(std::int32_t value) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF)};
  WriteBytes(b, 2);
  return 0;
}

// ---- TCStream ----

namespace {

// A file read or written straight through (the copy's source and target)
// moves its bytes in blocks this large rather than the C library's few KiB.
constexpr std::size_t kSequentialBufferSize = 128 * 1024;

// Below this a member is cheaper to move through the buffers than to hand to
// the operating system, which costs a flush and a few calls of its own.
constexpr std::int32_t kSmallestTransfer = 128 * 1024;

// An update stream reads this much at a time: a header with its extended
// headers and a small member's data after it, so that skipping that member
// costs no call into the system.
constexpr std::size_t kUpdateWindowSize = 64 * 1024;

// memcpy with no call for the few bytes of a header's fields: two copies of a
// fixed size, overlapping, cover any count from that size to twice it.
void CopyFew(std::uint8_t* to, const std::uint8_t* from, std::int32_t count) {
  const auto n = static_cast<std::size_t>(count);
  if (n >= 16 && n <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else {
    std::memcpy(to, from, n);
  }
}

// ftell as a 32-bit position; -1 when the file reports none or it does not fit.
std::int32_t Tell(std::FILE* file) {
  const long pos = std::ftell(file);
  if (pos < 0 || pos > std::numeric_limits<std::int32_t>::max()) return -1;
  return static_cast<std::int32_t>(pos);
}

}  // namespace

TCStream::TCStream(std::FILE* file, TOpenMode mode) : _cstream(file), _mode(mode) {}

TCStream::~TCStream() { Release(); }

std::unique_ptr<TCStream> TCStream::OpenFile(const String& path, TOpenMode mode) {
  const char* text = mode == TOpenMode::kUpdate ? "r+b" : mode == TOpenMode::kWrite ? "wb" : "rb";
  std::FILE* file = platform::OpenFile(WithForwardSlashes(path), text);
  if (file == nullptr) return nullptr;

  // Positions are 32-bit: a file of 2 GiB or more cannot be addressed, and a
  // directory is no archive (Linux lets "rb" open one).
  const platform::FileFacts facts = platform::DescribeFile(file);
  if (facts.directory || (facts.regular && facts.length > std::numeric_limits<std::int32_t>::max())) {
    std::fclose(file);
    return nullptr;
  }
  return CreateWithCStream(file, mode);
}

std::unique_ptr<TCStream> TCStream::CreateWithCStream(std::FILE* file, TOpenMode mode) {
  std::unique_ptr<TCStream> stream;
  const platform::FileFacts facts = platform::DescribeFile(file);
  try {
    stream.reset(new TCStream(file, mode));
    const bool windowed = mode == TOpenMode::kUpdate || (mode == TOpenMode::kRead && facts.regular);
    const std::size_t size = mode == TOpenMode::kUpdate ? kUpdateWindowSize : kSequentialBufferSize;
    // Page-aligned: the kernel copies into and out of a misaligned buffer
    // at little more than half the speed.
    stream->_buffer.reset(static_cast<char*>(::operator new[](size, std::align_val_t{kBufferAlignment})));
    if (windowed) {
      stream->_window = reinterpret_cast<std::uint8_t*>(stream->_buffer.get());
      stream->_windowSize = static_cast<std::int32_t>(size);
    } else if (std::setvbuf(file, stream->_buffer.get(), _IOFBF, size) != 0) {
      stream->_buffer.reset();
    }
  } catch (...) {
    if (stream == nullptr) std::fclose(file);
    throw;
  }
  stream->_regular = facts.regular;
  stream->_pos = Tell(file);
  if (stream->_pos < 0) {
    stream->_size = -1;
  } else if (facts.regular) {
    stream->_size = static_cast<std::int32_t>(std::min<std::int64_t>(facts.length, std::numeric_limits<std::int32_t>::max()));
  } else {
    // A device: its size is where its end is, and the stream must be back
    // where it was, or its first bytes would be read or written elsewhere.
    if (std::fseek(file, 0, SEEK_END) != 0) return nullptr;
    stream->_size = Tell(file);
    if (std::fseek(file, stream->_pos, SEEK_SET) != 0 || stream->_size < 0) return nullptr;
  }
  return stream;
}

std::int32_t TCStream::Pos() { return _pos; }
std::int32_t TCStream::Size() { return _size; }

std::int32_t TCStream::Seek(std::int32_t pos) {
  // A negative offset is refused and the position stays.
  if (_cstream == nullptr || pos < 0 || _pos < 0) return _pos;
  // A windowed stream moves no position but its own.
  if (Windowed()) {
    _pos = pos;
  } else if (std::fseek(_cstream, pos, SEEK_SET) == 0) {
    _pos = Tell(_cstream);
    _unflushed = false;
  } else if (_unflushed && Writes()) {
    // The seek writes out the buffer first: what failed (a full disk, a
    // file-size limit) was that write.
    throw TStreamWriteException();
  }
  return _pos;
}

std::int32_t TCStream::Flush() {
  // What the buffer held has not reached the file: the run must not go on
  // as if it had.
  // Only written bytes wait in the buffer: a stream that has read since
  // keeps its read-ahead.
  if (_cstream == nullptr || !_unflushed) return 0;
  _unflushed = false;
  if (std::fflush(_cstream) != 0 && Writes()) throw TStreamWriteException();
  return 0;
}

void TCStream::Sync() {
  if (_cstream != nullptr && !platform::SyncFile(_cstream)) throw TStreamWriteException();
}

bool TCStream::Release() {
  if (_cstream == nullptr) return true;
  const bool flushed = std::fflush(_cstream) == 0;
  const bool closed = std::fclose(_cstream) == 0;
  _cstream = nullptr;
  _pos = 0;
  _size = 0;
  _windowLength = 0;
  return flushed && closed;
}

std::int32_t TCStream::Close() {
  const bool was_open = _cstream != nullptr;
  const bool ok = Release();
  if (was_open && !ok && Writes()) throw TStreamWriteException();
  return 0;
}

std::int32_t TCStream::ReadInWindow(std::uint8_t* buf, std::int32_t count) {
  const std::int32_t window = _windowSize;
  if (_pos < _windowStart || _pos >= _windowStart + _windowLength) {
    // A read as large as the window gains nothing from it.
    if (count >= window) {
      const std::int64_t n = platform::ReadAt(_cstream, _pos, buf, count);
      if (n <= 0) return 0;
      _pos += static_cast<std::int32_t>(n);
      return static_cast<std::int32_t>(n);
    }
    _windowLength = 0;
    const std::int64_t n = platform::ReadAt(_cstream, _pos, _window, window);
    if (n <= 0) return 0;
    _windowStart = _pos;
    _windowLength = static_cast<std::int32_t>(n);
  }
  const std::int32_t n = std::min(count, _windowStart + _windowLength - _pos);
  std::memcpy(buf, _window + (_pos - _windowStart), static_cast<std::size_t>(n));
  _pos += n;
  return n;
}

std::int32_t TCStream::WriteAtPosition(const std::uint8_t* buf, std::int32_t count) {
  const std::int64_t written = platform::WriteAt(_cstream, _pos, buf, count);
  if (written <= 0) return 0;
  const auto n = static_cast<std::int32_t>(written);
  // The window keeps what the file now holds.
  const std::int32_t from = std::max(_pos, _windowStart);
  const std::int32_t to = std::min(_pos + n, _windowStart + _windowLength);
  if (from < to) {
    std::memcpy(_window + (from - _windowStart), buf + (from - _pos), static_cast<std::size_t>(to - from));
  }
  return n;
}

std::int32_t TCStream::Read(std::uint8_t* buf, std::int32_t count) {
  // What the window holds, as it holds nearly every header's bytes. The
  // window is empty on a stream without one, and on a closed one.
  if (_pos >= _windowStart && count > 0 && count <= _windowStart + _windowLength - _pos) {
    CopyFew(buf, _window + (_pos - _windowStart), count);
    _pos += count;
    return count;
  }
  if (_cstream == nullptr || count <= 0) return 0;
  // A file that grew past 2 GiB while it was read ends there.
  if (_pos >= 0) count = std::min(count, std::numeric_limits<std::int32_t>::max() - _pos);
  if (count <= 0) return 0;
  if (Windowed()) return ReadInWindow(buf, count);
  const auto n = static_cast<std::int32_t>(std::fread(buf, 1, static_cast<std::size_t>(count), _cstream));
  if (_pos >= 0) _pos += n;
  return n;
}

std::int32_t TCStream::Write(const std::uint8_t* buf, std::int32_t count) {
  if (_cstream == nullptr || count <= 0) return 0;
  // Positions are 32-bit: nothing is written past the last one.
  if (_pos >= 0 && count > std::numeric_limits<std::int32_t>::max() - _pos) throw TStreamLimitException();
  std::int32_t n = 0;
  if (_mode == TOpenMode::kUpdate) {
    n = WriteAtPosition(buf, count);
  } else {
    n = static_cast<std::int32_t>(std::fwrite(buf, 1, static_cast<std::size_t>(count), _cstream));
    _unflushed = true;
  }
  if (_pos >= 0) {
    _pos += n;
    if (_pos > _size) _size = _pos;
  }
  return n;
}

std::int32_t TCStream::TransferTo(TCStream& target, std::int32_t count) {
  if (!_regular || !target._regular || _cstream == nullptr || target._cstream == nullptr || _pos < 0 ||
      target._pos < 0 || count < kSmallestTransfer || _size - _pos < count) {
    return 0;
  }
  if (count > std::numeric_limits<std::int32_t>::max() - target._pos) throw TStreamLimitException();
  // The target's buffered bytes go first; the source's read-ahead is dropped
  // by the seek that follows.
  if (std::fflush(target._cstream) != 0) throw TStreamWriteException();
  const std::int64_t moved = platform::CopyFileRange(_cstream, _pos, target._cstream, target._pos, count);
  if (moved <= 0) return 0;
  const auto n = static_cast<std::int32_t>(moved);
  // Both files must stand past what the kernel moved, or the next bytes
  // would be read or written elsewhere.
  const std::int32_t from = _pos + n;
  const std::int32_t to = target._pos + n;
  if (Seek(from) != from) throw TStreamReadException();
  if (target.Seek(to) != to) throw TStreamWriteException();
  if (target._pos > target._size) target._size = target._pos;
  return n;
}

// ---- TBankStream ----

TBankStream::TBankStream(std::vector<std::uint8_t> bank) : _bank(std::move(bank)) {}

std::int32_t TBankStream::Pos() { return _pos; }
std::int32_t TBankStream::Size() { return static_cast<std::int32_t>(_bank.size()); }

std::int32_t TBankStream::Seek(std::int32_t pos) {
  _pos = std::clamp(pos, 0, Size());
  return _pos;
}

std::int32_t TBankStream::Read(std::uint8_t* buf, std::int32_t count) {
  if (count <= 0) return 0;
  const std::int32_t n = std::min(count, Size() - _pos);
  if (n > 0) std::memcpy(buf, _bank.data() + _pos, static_cast<std::size_t>(n));
  _pos += n;
  return n;
}

std::int32_t TBankStream::Write(const std::uint8_t* buf, std::int32_t count) {
  if (count <= 0) return 0;
  // Stays within 32-bit sizes, like every other stream.
  const std::int32_t n = std::min(count, std::numeric_limits<std::int32_t>::max() - _pos);
  if (n <= 0) return 0;
  const auto end = static_cast<std::size_t>(_pos) + static_cast<std::size_t>(n);
  if (end > _bank.size()) _bank.resize(end);
  std::memcpy(_bank.data() + _pos, buf, static_cast<std::size_t>(n));
  _pos += n;
  return n;
}

// ---- Functions ----

TFileSameness CompareFileNames(const String& left, const String& right) {
  switch (platform::CompareFiles(WithForwardSlashes(left), WithForwardSlashes(right))) {
    case platform::FileSameness::kSame:
      return TFileSameness::kSame;
    case platform::FileSameness::kUnknown:
      return TFileSameness::kUnknown;
    case platform::FileSameness::kDifferent:
      break;
  }
  return TFileSameness::kDifferent;
}

bool NamesStandardStream(const String& path) { return platform::IsStandardStreamFile(WithForwardSlashes(path)); }

unsigned StandardStreamsOf(const String& path) {
  const unsigned streams = platform::StandardStreamsWritingTo(WithForwardSlashes(path));
  return ((streams & platform::kStandardOutput) != 0 ? kStandardOutputStream : 0) |
         ((streams & platform::kStandardError) != 0 ? kStandardErrorStream : 0);
}

bool NamesNoFile(const String& path) {
  return path.empty() || (platform::DoubleColonNamesAStream() && path.find(u"::") != String::npos);
}

std::unique_ptr<TStream> OpenFileStream(const String& path, TOpenMode mode) {
  if (NamesNoFile(path)) return nullptr;
  std::unique_ptr<TCStream> file = TCStream::OpenFile(path, mode);
  if (file == nullptr) return nullptr;
  if (file->Pos() != -1) return file;

  // No position: a pipe or a FIFO.
  if (mode == TOpenMode::kUpdate) return nullptr;  // writes to a memory copy would never arrive
  if (mode == TOpenMode::kWrite) return file;     // written strictly in sequence
  std::vector<std::uint8_t> bank;
  std::uint8_t chunk[4096];
  for (;;) {
    const std::int32_t n = file->Read(chunk, static_cast<std::int32_t>(sizeof chunk));
    if (n <= 0) break;
    if (bank.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      return nullptr;  // as a file of 2 GiB or more
    }
    bank.insert(bank.end(), chunk, chunk + n);
  }
  file->Close();
  return std::make_unique<TBankStream>(std::move(bank));
}

void SyncStream(TStream& stream) {
  if (auto* file = dynamic_cast<TCStream*>(&stream)) file->Sync();
}

void StartStreamWriteBack(TStream& stream, std::int32_t pos, std::int32_t count) {
  if (auto* file = dynamic_cast<TCStream*>(&stream)) {
    if (file->Handle() != nullptr) platform::StartWriteBack(file->Handle(), pos, count);
  }
}

void SeekExactly(TStream& stream, std::int32_t pos) {
  if (stream.Seek(pos) != pos) throw TStreamReadException();
}

void WritePatchesWhole(TStream& stream, const std::vector<TPatch>& patches) {
  // The old bytes of every piece that does not bring its own, one after the
  // other: on the stack for a header of usual size.
  std::size_t total = 0;
  for (const TPatch& patch : patches) {
    if (patch.old == nullptr) total += static_cast<std::size_t>(patch.count);
  }
  std::uint8_t small[1024];
  std::vector<std::uint8_t> large(total > sizeof small ? total : 0);
  std::uint8_t* const before = total > sizeof small ? large.data() : small;
  std::uint8_t* at = before;
  for (const TPatch& patch : patches) {
    if (patch.old != nullptr) continue;
    SeekExactly(stream, patch.at);
    stream.ReadBytes(at, patch.count);
    at += patch.count;
  }
  const auto putBack = [&](std::size_t upTo) {
    // Best-effort, and the first error is the one reported: the bytes that
    // went out are those that can come back.
    const std::uint8_t* read = before;
    for (std::size_t i = 0; i <= upTo; ++i) {
      const TPatch& patch = patches[i];
      const std::uint8_t* old = patch.old != nullptr ? patch.old : read;
      try {
        if (stream.Seek(patch.at) == patch.at) stream.Write(old, patch.count);
      } catch (const TStreamException&) {
      }
      if (patch.old == nullptr) read += patch.count;
    }
  };
  platform::EndsDeferred deferred;
  for (std::size_t i = 0; i < patches.size(); ++i) {
    SeekExactly(stream, patches[i].at);
    std::int32_t written = 0;
    try {
      written = stream.Write(patches[i].bytes, patches[i].count);
    } catch (...) {
      putBack(i);
      throw;
    }
    if (written != patches[i].count) {
      putBack(i);
      throw TStreamWriteException();
    }
  }
}

std::int32_t CopyStreamBytes(TStream& source, TStream& target, std::int32_t count, std::int32_t bufferSize) {
  if (count <= 0) return 0;
  auto* from = dynamic_cast<TCStream*>(&source);
  auto* to = dynamic_cast<TCStream*>(&target);
  if (from != nullptr && to != nullptr) {
    count -= from->TransferTo(*to, count);
    if (count == 0) return 0;
  }
  if (bufferSize < 1) bufferSize = 1;
  // A member smaller than the buffer needs no more than itself.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(count, bufferSize)), 0);
  while (count > 0) {
    const std::int32_t chunk = std::min(count, bufferSize);
    source.ReadBytes(buffer.data(), chunk);
    target.WriteBytes(buffer.data(), chunk);
    count -= chunk;
  }
  return 0;
}

}  // namespace lzhdat
