// Members made -lh5-: a member's original bytes (decoded from its source, or
// read from a file) are encoded into an unnamed scratch file and decoded from
// there again before anything of them is written, so that no member lands
// whose -lh5- data does not give back the bytes it stands for.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "codec/codec.h"
#include "convert/convert.h"
#include "convert/level1_member.h"
#include "support/stream/stream.h"
#include "support/text/string.h"

namespace lzhdat {

// n with a comma between each group of three digits: 12,345.
String GroupedDecimal(std::int64_t n);


// A line that, on a terminal, shows how far a long piece of work has come:
// after a second, head and a percentage, rewritten in place. Where standard
// output is redirected nothing shows until End.
class TProgressLine {
 public:
  TProgressLine(String head, std::uint64_t total);
  void Advance(std::uint64_t done);
  // Prints line (ending with "\n"), over the percentage where one shows.
  void End(const String& line);

 private:
  String head_;
  std::uint64_t total_;
  bool terminal_;
  std::chrono::steady_clock::time_point start_;
  std::int32_t shown_ = -1;  // the percentage on the line, -1 for none
  std::size_t shownLength_ = 0;
};

// An -lh5- encoding, one member at a time, into an unnamed scratch file.
class TLh5Scratch {
 public:
  // The file is made in folder, or in the system's folder for temporary
  // files; a TError says so when neither takes one. Every member is encoded
  // with the effort given.
  explicit TLh5Scratch(const String& folder, TEffort effort = TEffort::kFast);
  ~TLh5Scratch();
  TLh5Scratch(const TLh5Scratch&) = delete;
  TLh5Scratch& operator=(const TLh5Scratch&) = delete;

  // Begins a member of size original bytes; progress (may be null) follows
  // what Input takes. The sink throws TStreamLimitException where the
  // encoded bytes would pass 2 GiB.
  codec::TByteSink& Begin(std::uint64_t size, TProgressLine* progress);
  // Ends the member; the encoded bytes are decoded from the scratch file
  // again. True when they give back as many bytes as went in, of the same
  // CRC; why says otherwise.
  bool Finish(String* why);

  std::uint64_t OriginalSize() const;
  std::uint16_t Crc() const;  // of the bytes that went in
  std::int32_t CompressedSize() const;
  // The encoded bytes, from their start, for TMemberWriter to copy.
  TStream& Encoded();

 private:
  class TInput;
  class TOutput;
  std::unique_ptr<TStream> file_;
  std::unique_ptr<TOutput> output_;
  std::unique_ptr<TInput> input_;
  std::unique_ptr<codec::TLh5Encoder> encoder_;
  codec::TLh5Effort effort_;
  std::int32_t compressed_ = 0;
};

// True when the method names data a decoder of the codec reads and that is
// not -lh5- already: the members --lh5 recompresses.
bool CanRecompress(const std::uint8_t* methodId);
bool CanRecompress(const String& method);

// Recompresses a member whose header has been converted (its name lower
// case) and whose data is next in source into target, as an -lh5- member
// with the same name, time, attributes, original size, CRC and extended
// headers. False, with why and source where it stood, when the member is to
// be carried over as it is: its method is unknown, its data is damaged or does
// not match its CRC, or the -lh5- data could not be proven.
bool RecompressMember(TStream& source, TStream& target, TMember& member, TLh5Scratch& scratch,
                      TMemberWriter& writer, String* why);

}  // namespace lzhdat
