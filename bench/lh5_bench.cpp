// The -lh5- encoder on whole files, for bench/run:
//   lh5_bench [--small] [--check] file...
// encodes each file as one member and prints "<compressed> <original> <name>"
// a line; --check decodes each result again and fails on a difference;
// --small uses the encoder's least-cost parse.
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/codec.h"

namespace {

// Drops what it is given unless keep is set. The sizes main prints come from the encoder itself,
// so a run without --check needs no stored output.
class TCountingSink final : public lzhdat::codec::TByteSink {
 public:
  void Write(const std::uint8_t* data, std::size_t count) override {
    if (keep) bytes.insert(bytes.end(), data, data + count);
  }
  bool keep = false;
  std::vector<std::uint8_t> bytes;
};

class TMemorySource final : public lzhdat::codec::TByteSource {
 public:
  // Only a reference is held, so the vector must outlive the source and stay unchanged while it is
  // read.
  explicit TMemorySource(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::size_t Read(std::uint8_t* buf, std::size_t count) override {
    // at_ never passes the end, so the subtraction cannot wrap; once everything is read, n is 0
    // and so is the result.
    const std::size_t n = std::min(count, bytes_.size() - at_);
    std::memcpy(buf, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  lzhdat::codec::TLh5Effort effort = lzhdat::codec::TLh5Effort::kFast;
  int first = 1;
  // Options count only before the first file: the loop stops at the first argument that does not
  // begin with '-'.
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "--check") == 0) check = true;
    if (std::strcmp(argv[first], "--small") == 0) effort = lzhdat::codec::TLh5Effort::kSmall;
  }
  std::vector<std::uint8_t> buffer(1 << 16);
  std::vector<std::uint8_t> original;
  for (int i = first; i < argc; ++i) {
    std::FILE* in = std::fopen(argv[i], "rb");
    if (in == nullptr) {
      std::perror(argv[i]);
      return 1;
    }
    TCountingSink out;
    out.keep = check;
    original.clear();
    lzhdat::codec::TLh5Encoder encoder(out, effort);
    std::size_t got;
    // A file of 150000 bytes reaches the encoder as 65536, 65536 and 18928 bytes, all belonging to
    // one member.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
      encoder.Write(buffer.data(), got);
      if (check) original.insert(original.end(), buffer.data(), buffer.data() + got);
    }
    std::fclose(in);
    // The sizes and out.bytes are read only after this call, which ends the member.
    encoder.Finish();
    if (check) {
      TMemorySource source(out.bytes);
      TCountingSink back;
      back.keep = true;
      const lzhdat::codec::TDecodeResult r =
          lzhdat::codec::Decode(lzhdat::codec::TMethod::kLh5, source, out.bytes.size(), original.size(), back);
      // The bytes are compared as well, so a decoder that reports ok with wrong output still fails
      // the run.
      if (!r.ok || back.bytes != original) {
        std::fprintf(stderr, "%s: does not decode back\n", argv[i]);
        return 1;
      }
    }
    std::printf("%llu %llu %s\n", static_cast<unsigned long long>(encoder.CompressedSize()),
                static_cast<unsigned long long>(encoder.OriginalSize()), argv[i]);
  }
  return 0;
}
