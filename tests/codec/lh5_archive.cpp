// Writes a level-1 LHA archive of the given files, each member compressed by
// our -lh5- encoder, for other archivers to judge.
//   lzhdat_lh5_archive <archive> <file>...
// A member's name is the file's name without its folder.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace {

using lzhdat::codec::TByteSink;
using lzhdat::codec::TLh5Encoder;

class TVectorSink final : public TByteSink {
 public:
  void Write(const std::uint8_t* data, std::size_t count) override { bytes.insert(bytes.end(), data, data + count); }
  std::vector<std::uint8_t> bytes;
};

void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

bool AddMember(const char* path, std::FILE* archive) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) {
    std::perror(path);
    return false;
  }
  TVectorSink data;
  TLh5Encoder encoder(data);
  std::vector<std::uint8_t> buffer(1 << 16);
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) encoder.Write(buffer.data(), got);
  std::fclose(in);
  encoder.Finish();

  std::string name = path;
  const std::size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::vector<std::uint8_t> header;
  header.push_back(0);  // header size, below
  header.push_back(0);  // checksum, below
  header.insert(header.end(), {'-', 'l', 'h', '5', '-'});
  PutLe(header, static_cast<std::uint32_t>(data.bytes.size()), 4);
  PutLe(header, static_cast<std::uint32_t>(encoder.OriginalSize()), 4);
  PutLe(header, 0x5A210000u, 4);  // 2025-01-01 00:00
  header.push_back(0x20);
  header.push_back(1);
  header.push_back(static_cast<std::uint8_t>(name.size()));
  header.insert(header.end(), name.begin(), name.end());
  PutLe(header, encoder.Crc(), 2);
  header.push_back('U');
  PutLe(header, 0, 2);  // no extended header
  header[0] = static_cast<std::uint8_t>(header.size() - 2);
  unsigned sum = 0;
  for (std::size_t i = 2; i < header.size(); ++i) sum += header[i];
  header[1] = static_cast<std::uint8_t>(sum);
  std::fwrite(header.data(), 1, header.size(), archive);
  std::fwrite(data.bytes.data(), 1, data.bytes.size(), archive);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: lzhdat_lh5_archive <archive> <file>...\n");
    return 2;
  }
  std::FILE* archive = std::fopen(argv[1], "wb");
  if (archive == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  bool ok = true;
  for (int i = 2; i < argc && ok; ++i) ok = AddMember(argv[i], archive);
  std::fputc(0, archive);
  ok = std::fclose(archive) == 0 && ok;
  return ok ? 0 : 1;
}
