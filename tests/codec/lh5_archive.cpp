// The codec as other archivers meet it, for the interop test:
//   lzhdat_lh5_archive pack <archive> <file>...
//       writes a level-1 LHA archive of the files, each member compressed by
//       our -lh5- encoder; a member's name is the file's name without its
//       folder;
//   lzhdat_lh5_archive unpack <archive> <folder>
//       decodes every member of an archive of levels 0 to 2 with our
//       decoders into <folder>/<name>; status 1 if one is damaged or its data
//       CRC differs from its header's.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "unit/codec_members.h"

namespace {

using lzhdat::codec::TLh5Encoder;
using lzhdat::test::CodecMember;
using lzhdat::test::MemorySink;
using lzhdat::test::MemorySource;

// Shifts the value out low byte first, whatever the host's byte order: 0x1234 with a count of 2
// appends 0x34, then 0x12. A count above 4 would shift past the value's 32 bits.
void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Appends to bytes without clearing them first.
bool ReadWhole(const char* path, std::vector<std::uint8_t>& bytes) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) {
    std::perror(path);
    return false;
  }
  std::uint8_t buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(in);
  return true;
}

// The member is compressed wholly into memory before anything is written, because the header
// stands ahead of the data and holds its compressed size and CRC.
bool AddMember(const char* path, std::FILE* archive) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) {
    std::perror(path);
    return false;
  }
  MemorySink data;
  TLh5Encoder encoder(data);
  std::vector<std::uint8_t> buffer(1 << 16);
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) encoder.Write(buffer.data(), got);
  std::fclose(in);
  encoder.Finish();

  std::string name = path;
  // "dir/a.txt" is stored as "a.txt"; a path without a slash is kept whole.
  const std::size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::vector<std::uint8_t> header;
  header.push_back(0);  // header size, below
  header.push_back(0);  // checksum, below
  header.insert(header.end(), {'-', 'l', 'h', '5', '-'});
  PutLe(header, static_cast<std::uint32_t>(data.bytes.size()), 4);
  PutLe(header, static_cast<std::uint32_t>(encoder.OriginalSize()), 4);
  // A fixed time keeps the header independent of the file's own date.
  PutLe(header, 0x5A210000u, 4);  // 2025-01-01 00:00
  header.push_back(0x20);
  header.push_back(1);
  header.push_back(static_cast<std::uint8_t>(name.size()));
  header.insert(header.end(), name.begin(), name.end());
  PutLe(header, encoder.Crc(), 2);
  header.push_back('U');
  // In level 1 this size closes the base header and is counted in it; 0 ends the chain.
  PutLe(header, 0, 2);  // no extended header
  // The size leaves out its own byte and the checksum's: a 5-byte name makes a 32-byte header,
  // stored as 30.
  header[0] = static_cast<std::uint8_t>(header.size() - 2);
  // Summed last, since it covers every byte from offset 2 on, the name included; only the low 8
  // bits are kept.
  unsigned sum = 0;
  for (std::size_t i = 2; i < header.size(); ++i) sum += header[i];
  header[1] = static_cast<std::uint8_t>(sum);
  std::fwrite(header.data(), 1, header.size(), archive);
  if (!data.bytes.empty()) std::fwrite(data.bytes.data(), 1, data.bytes.size(), archive);
  return true;
}

// Stops at the first file that fails, but still ends and closes the archive, so the members before
// it stay.
int Pack(int count, char** files, const char* path) {
  std::FILE* archive = std::fopen(path, "wb");
  if (archive == nullptr) {
    std::perror(path);
    return 1;
  }
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) ok = AddMember(files[i], archive);
  // A zero where the next header's size would stand marks the archive's end.
  std::fputc(0, archive);
  // fclose comes first in the condition so that it runs even after a failed member; it also
  // reports output that could not be flushed.
  ok = std::fclose(archive) == 0 && ok;
  return ok ? 0 : 1;
}

// A damaged member sets the status and the rest are still decoded; an output file that cannot be
// written ends the run.
int Unpack(const char* path, const std::string& folder) {
  std::vector<std::uint8_t> archive;
  if (!ReadWhole(path, archive)) return 1;
  int status = 0;
  for (const CodecMember& m : lzhdat::test::CodecMembers(archive)) {
    // A directory entry, with no data to decode.
    if (m.method == "-lhd-") continue;
    MemorySource source(m.data, m.available);
    MemorySink sink;
    const lzhdat::codec::TDecodeResult result = lzhdat::codec::Decode(
        lzhdat::codec::MethodFromId(reinterpret_cast<const std::uint8_t*>(m.method.data())), source,
        m.compressedSize, m.originalSize, sink);
    // Checked before the output is opened, so a damaged member leaves no file.
    if (!result.ok || result.crc != m.crc) {
      std::fprintf(stderr, "%s %s: %s\n", m.name.c_str(), m.method.c_str(),
                   result.ok ? "data CRC differs from the header's" : result.damage.c_str());
      status = 1;
      continue;
    }
    const std::string out = folder + "/" + m.name;
    std::FILE* file = std::fopen(out.c_str(), "wb");
    // An empty member skips fwrite and still makes an empty file.
    if (file == nullptr ||
        (!sink.bytes.empty() && std::fwrite(sink.bytes.data(), 1, sink.bytes.size(), file) != sink.bytes.size()) ||
        std::fclose(file) != 0) {
      std::perror(out.c_str());
      return 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Files start at argv[3]: with argc 5, two are packed.
  if (argc >= 4 && std::strcmp(argv[1], "pack") == 0) return Pack(argc - 3, argv + 3, argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "unpack") == 0) return Unpack(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: lzhdat_lh5_archive pack <archive> <file>...\n"
               "       lzhdat_lh5_archive unpack <archive> <folder>\n");
  // Distinct from the 1 of a failed run.
  return 2;
}
