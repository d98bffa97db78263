// Members made -lh5-, each proven by decoding it again before it is written.
#include "convert/recompress.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/platform.h"
#include "support/text/console.h"
#include "support/text/exception.h"

namespace lzhdat {
namespace {

// Makes -lh5- data in a scratch file and releases it only once it has decoded to the same length
// and CRC. Begin hands out a sink whose bytes go through the encoder into the file; Finish closes
// the encoding, decodes it again and rewinds, after which Encoded and CompressedSize describe the
// result. RecompressMember joins a decoder of the old method to that sink, and changes the header
// and writes to the target only after both checks have passed. One scratch serves many members in
// turn, each Begin writing over the last.
constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();
// Work that ends within this time never shows a percentage.
constexpr auto kQuietFor = std::chrono::seconds(1);

// Up to count bytes of a stream, as a decoder reads them.
class TStreamSource final : public codec::TByteSource {
 public:
  TStreamSource(TStream& stream, std::int64_t count) : stream_(stream), left_(count) {}
  std::size_t Read(std::uint8_t* buf, std::size_t count) override {
    // The limit of 1 MiB keeps the count within 32 bits; the decoder may get less than it asked
    // for and has to call again.
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>({static_cast<std::int64_t>(count), left_,
                                                                     std::int64_t{1} << 20}));
    if (n <= 0) return 0;
    const std::int32_t got = stream_.Read(buf, n);
    left_ -= got;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

 private:
  TStream& stream_;
  std::int64_t left_;
};

// Counts what a check decodes, and keeps nothing of it.
class TCountingSink final : public codec::TByteSink {
 public:
  // The CRC comes from the decoder's result, so the length is all that has to be gathered here.
  void Write(const std::uint8_t*, std::size_t count) override { written += count; }
  std::uint64_t written = 0;
};


}  // namespace

String GroupedDecimal(std::int64_t n) {
  const String digits = DecimalString(n < 0 ? -n : n);
  String out = n < 0 ? u"-" : u"";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits is left: 1234567 gets one before index 1 (6
    // left) and index 4 (3 left), giving 1,234,567. Testing i keeps one from leading 123456.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += u',';
    out += digits[i];
  }
  return out;
}


// ---- TProgressLine ----

TProgressLine::TProgressLine(String head, std::uint64_t total)
    : head_(std::move(head)),
      total_(total),
      terminal_(platform::StdoutIsTerminal()),
      start_(std::chrono::steady_clock::now()) {}

void TProgressLine::Advance(std::uint64_t done) {
  // The total is also the divisor below, so an empty file must leave here.
  if (!terminal_ || total_ == 0) return;
  const auto percent = static_cast<std::int32_t>(std::min<std::uint64_t>(done, total_) * 100 / total_);
  if (percent == shown_) return;
  // Holds back only the first percentage; once one is shown, each change is printed.
  if (shown_ < 0 && std::chrono::steady_clock::now() - start_ < kQuietFor) return;
  shown_ = percent;
  const String text = head_ + DecimalString(percent) + u"%";
  // Keeps the longest text shown, so that End knows how much it must cover.
  shownLength_ = std::max(shownLength_, text.size());
  PutStdout(text + u"\r");
}

void TProgressLine::End(const String& line) {
  // Nothing was shown, so there is nothing to cover and the line goes out as it is.
  if (shown_ < 0) {
    if (!line.empty()) PutStdout(line);
    return;
  }
  // The line's text covers the percentage; spaces cover what is left of it.
  String text = line.empty() || line.back() != u'\n' ? line : line.substr(0, line.size() - 1);
  // After a text of 7 characters, the line "ab" gets 5 spaces, so no digit of the percentage stays
  // behind it.
  if (text.size() < shownLength_) text.append(shownLength_ - text.size(), u' ');
  // An empty line blanks the percentage and returns to the start of the row, ready for the next
  // message.
  PutStdout(line.empty() ? text + u"\r" : text + u"\n");
  shown_ = -1;
}

// ---- TLh5Scratch ----

// The encoded bytes into the scratch file.
class TLh5Scratch::TOutput final : public codec::TByteSink {
 public:
  explicit TOutput(TStream& file) : file_(file) {}
  void Write(const std::uint8_t* data, std::size_t count) override {
    while (count > 0) {
      const auto n = static_cast<std::int32_t>(std::min<std::size_t>(count, 1u << 20));
      // Checked before each piece, in 64 bits, so the position never passes what 32 bits hold;
      // Finish relies on this for its cast.
      if (std::int64_t{file_.Pos()} + n > kLargest) throw TStreamLimitException();
      file_.WriteBytes(data, n);
      data += n;
      count -= static_cast<std::size_t>(n);
    }
  }

 private:
  TStream& file_;
};

// The original bytes into the encoder, counted for the progress line.
class TLh5Scratch::TInput final : public codec::TByteSink {
 public:
  TInput(codec::TLh5Encoder& encoder, TProgressLine* progress) : encoder_(encoder), progress_(progress) {}
  void Write(const std::uint8_t* data, std::size_t count) override {
    // Counted only after the encoder has taken the bytes, so the percentage does not run ahead of
    // the work.
    encoder_.Write(data, count);
    done_ += count;
    if (progress_ != nullptr) progress_->Advance(done_);
  }

 private:
  codec::TLh5Encoder& encoder_;
  TProgressLine* progress_;
  std::uint64_t done_ = 0;
};

TLh5Scratch::TLh5Scratch(const String& folder, TEffort effort)
    : effort_(effort == TEffort::kSmallest ? codec::TLh5Effort::kSmall : codec::TLh5Effort::kFast) {
  std::FILE* file = platform::OpenAnonymousScratch(WithForwardSlashes(folder));
  if (file == nullptr) {
    throw TError(u"Cannot recompress: no scratch file can be made in " + ShownPath(folder) +
                 u" or in the folder for temporary files (they are read-only or full). Free some room there, "
                 u"then try again.");
  }
  file_ = TCStream::CreateWithCStream(file, TOpenMode::kWrite);
  // Keeps a reference to the stream, so file_ has to be set first.
  output_ = std::make_unique<TOutput>(*file_);
}

// Defined here because TInput and TOutput are complete types only in this file, and the owning
// pointers need that to delete them.
TLh5Scratch::~TLh5Scratch() = default;

codec::TByteSink& TLh5Scratch::Begin(std::uint64_t, TProgressLine* progress) {
  // The old input refers to the old encoder, so it goes first.
  input_.reset();
  encoder_.reset();
  // The file is rewound, not shortened: bytes of a longer earlier member may remain after the new
  // ones, so readers must go by CompressedSize and not by the file's length.
  SeekExactly(*file_, 0);
  compressed_ = 0;
  encoder_ = std::make_unique<codec::TLh5Encoder>(*output_, effort_);
  input_ = std::make_unique<TInput>(*encoder_, progress);
  return *input_;
}

bool TLh5Scratch::Finish(String* why) {
  // Writes out what the encoder still holds; the sizes and the CRC are final only after this.
  encoder_->Finish();
  const std::uint64_t compressed = encoder_->CompressedSize();
  if (compressed > static_cast<std::uint64_t>(file_->Pos())) throw TStreamWriteException();
  // Fits, as the size is no more than the position, which TOutput keeps within 32 bits.
  compressed_ = static_cast<std::int32_t>(compressed);
  // A C stream must be flushed or repositioned between writing and reading.
  file_->Flush();
  SeekExactly(*file_, 0);
  TStreamSource source(*file_, compressed_);
  TCountingSink check;
  const codec::TDecodeResult result =
      codec::Decode(codec::TMethod::kLh5, source, compressed, encoder_->OriginalSize(), check);
  // The check read the file to the end of the data; the writer needs it from the first byte, as
  // Encoded does not seek.
  SeekExactly(*file_, 0);
  if (!result.ok || check.written != encoder_->OriginalSize() || result.crc != encoder_->Crc()) {
    *why = u"its -lh5- data did not decode to the same bytes" +
           (result.ok ? String() : u" (" + StringFromCString(result.damage.c_str()) + u")");
    return false;
  }
  return true;
}

// This and Crc ask the encoder, so they need a Begin before them.
std::uint64_t TLh5Scratch::OriginalSize() const { return encoder_->OriginalSize(); }
std::uint16_t TLh5Scratch::Crc() const { return encoder_->Crc(); }
std::int32_t TLh5Scratch::CompressedSize() const { return compressed_; }
TStream& TLh5Scratch::Encoded() { return *file_; }

// ---- Recompressing a member ----

bool CanRecompress(const std::uint8_t* methodId) {
  const codec::TMethod method = codec::MethodFromId(methodId);
  return method != codec::TMethod::kUnknown && method != codec::TMethod::kDirectory &&
         method != codec::TMethod::kLh5;
}

bool CanRecompress(const String& method) {
  if (method.size() != 5) return false;
  std::uint8_t id[5];
  for (std::size_t i = 0; i < 5; ++i) {
    // The cast below would drop the high byte, and U+016C would pass for "l" (0x6C).
    if (method[i] > 0xFF) return false;
    id[i] = static_cast<std::uint8_t>(method[i]);
  }
  return CanRecompress(id);
}

// On a false return the target and the member are untouched and the source stands at the member's
// data again, so the member can still be taken as it is.
bool RecompressMember(TStream& source, TStream& target, TMember& member, TLh5Scratch& scratch,
                      TMemberWriter& writer, String* why) {
  TLevel1Header& h = member.header;
  if (!CanRecompress(h.cCompression)) {
    *why = u"lzhdat cannot decode the method " + h.cCompression;
    return false;
  }
  if (member.place == TChainPlace::kInSource) {
    *why = u"its extended headers are too long to hold while it is recompressed";
    return false;
  }
  if (!member.chainWhole) {
    *why = u"its extended headers are damaged (a size runs past the member), so where its data starts is not "
           u"known";
    return false;
  }
  std::uint8_t id[5];
  // CanRecompress has already made sure of five units, none above 0xFF.
  for (std::size_t i = 0; i < 5; ++i) id[i] = static_cast<std::uint8_t>(h.cCompression[i]);
  // The field is signed but the size is not: a stored -1 means 4294967295 bytes.
  const auto original = static_cast<std::uint32_t>(h.iOrigSize);
  const String head = u"Recompressing \"" + h.cFileName + u"\": " + h.cCompression + u" " +
                      GroupedDecimal(original) + u" bytes -> ";
  TProgressLine progress(head, original);

  const std::int32_t dataAt = source.Pos();
  TStreamSource data(source, member.dataSize);
  codec::TByteSink& input = scratch.Begin(original, &progress);
  // The decoded bytes go straight into the encoder, so the data is never held whole in memory; the
  // old CRC can be compared only once all of it has been encoded.
  const codec::TDecodeResult decoded =
      codec::Decode(codec::MethodFromId(id), data, static_cast<std::uint32_t>(member.dataSize), original, input);
  bool ok = decoded.ok;
  if (!ok) {
    *why = u"its data is damaged (" + StringFromCString(decoded.damage.c_str()) + u")";
  } else if (decoded.crc != static_cast<std::uint16_t>(h.iCRC16)) {
    *why = u"its data does not match the CRC in its header";
    ok = false;
  } else {
    // Reached only when the old data matched its own CRC, so damaged data is never passed on as a
    // good -lh5- member.
    ok = scratch.Finish(why);
  }
  if (!ok) {
    progress.End(String());
    SeekExactly(source, dataAt);
    return false;
  }
  // Added in 64 bits, since the chain can take a size that fits 32 bits past the limit.
  const std::int64_t compSize = std::int64_t{scratch.CompressedSize()} + static_cast<std::int64_t>(member.chain.size());
  if (compSize > kLargest) throw TStreamLimitException();
  const String method = h.cCompression;
  h.cCompression = u"-lh5-";
  h.iCompSize = static_cast<std::int32_t>(compSize);
  // The method and the size have just changed, and the checksum covers both.
  h.UpdateChecksum();
  // A copy, because member.dataSize must remain the length of the old data, by which the source is
  // moved on below.
  TMember encoded = member;
  encoded.dataSize = scratch.CompressedSize();
  writer.Write(scratch.Encoded(), target, encoded);
  // The source's data is passed by, as a copy of it would have; a source cut
  // short inside it stays a damaged archive.
  if (std::int64_t{dataAt} + member.dataSize > source.Size()) throw TStreamReadException();
  // The test above has shown that the sum lies within the source, so it does not overflow.
  SeekExactly(source, dataAt + member.dataSize);
  progress.End(head + u"-lh5- " + GroupedDecimal(scratch.CompressedSize()) + u" bytes\n");
  return true;
}

}  // namespace lzhdat
