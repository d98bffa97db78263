// The compression methods of LHA members, as pure functions of bytes: a
// decoder turns the compressed bytes of one member into its data, the -lh5-
// encoder the reverse. Nothing here knows files, paths or the console.
//
// Memory is bounded by the method's window, never by a member's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lzhdat {
namespace codec {

// Where compressed or original bytes come from.
class TByteSource {
 public:
  virtual ~TByteSource() = default;
  // Up to count bytes into buf; 0 only at the end of the bytes.
  virtual std::size_t Read(std::uint8_t* buf, std::size_t count) = 0;
};

// Where they go. A sink that cannot take the bytes throws its own error,
// which passes through the codec untouched.
class TByteSink {
 public:
  virtual ~TByteSink() = default;
  virtual void Write(const std::uint8_t* data, std::size_t count) = 0;
};

// The CRC-16 of LHA headers and data: reflected polynomial 0xA001, 0 to start.
std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* data, std::size_t count);

enum class TMethod {
  kUnknown,
  kStored,  // -lh0-, -lz4-, -pm0-
  kLh1,
  kLh4,
  kLh5,
  kLh6,
  kLh7,
  kLhx,
  kLzs,
  kLz5,
  kPm1,
  kPm2,
  kDirectory,  // -lhd-: no data
};

// The method of a five-byte method id such as "-lh5-"; kUnknown for any
// other bytes (compared exactly: "-LH5-" is unknown).
TMethod MethodFromId(const std::uint8_t* id5);

struct TDecodeResult {
  bool ok = false;
  std::string damage;  // why not, in plain words, when !ok
  std::uint16_t crc = 0;  // CRC-16 of the bytes written to the sink
};

// Decodes one member: reads at most compressedSize bytes from in and writes
// exactly originalSize bytes to out, or stops at the first sign of damage (a
// table that is no prefix code, a distance before the start, input ending
// early, output past originalSize) with ok false. Bytes already written to
// out then stay written. Never reads outside a buffer, never loops without
// progress. kUnknown and kDirectory give ok false.
TDecodeResult Decode(TMethod method, TByteSource& in, std::uint64_t compressedSize,
                     std::uint64_t originalSize, TByteSink& out);

// How the -lh5- encoder parses: kFast greedily over hash chains, a match
// weighed against those at the next two positions by the costs of the block
// so far (faster than gzip -6), kSmall at the least cost in bits over a
// binary tree of the window (some 1.5 % smaller, six times slower). Either
// is a plain -lh5- stream.
enum class TLh5Effort { kFast, kSmall };

// The -lh5- encoder, streaming: Write the original bytes in any pieces, then
// Finish once. The compressed bytes go to out as they are made.
class TLh5Encoder {
 public:
  explicit TLh5Encoder(TByteSink& out, TLh5Effort effort = TLh5Effort::kFast);
  ~TLh5Encoder();
  TLh5Encoder(const TLh5Encoder&) = delete;
  TLh5Encoder& operator=(const TLh5Encoder&) = delete;

  void Write(const std::uint8_t* data, std::size_t count);
  // Ends the stream (every reader can decode it to its end); no Write after.
  void Finish();

  std::uint64_t OriginalSize() const;
  std::uint64_t CompressedSize() const;  // bytes given to out so far
  std::uint16_t Crc() const;             // CRC-16 of the original bytes

 private:
  struct TState;
  TState* state_;
};

}  // namespace codec
}  // namespace lzhdat
