// PackFolder: the files under a folder as the -lh5- members of a new DAT.
#include "convert/pack.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/dos_time.h"
#include "convert/level1_member.h"
#include "convert/recompress.h"
#include "platform/platform.h"
#include "support/path/open_failure.h"
#include "support/path/path.h"
#include "support/stream/replace.h"
#include "support/stream/stream.h"
#include "support/text/case_map.h"
#include "support/text/console.h"
#include "support/text/exception.h"
#include "support/text/limits.h"

namespace lzhdat {
namespace {

// Turns a folder tree into archive members in two rounds over one sorted list. A recursive walk
// describes each accepted file with its stored name, folder bytes and sort key; the first round
// then opens every file to record its size and check the total before the target is opened. The
// second round opens each again, encodes it into a shared scratch, builds its header from the
// scratch's size and CRC, and writes both to a replacement stream. The replacement is committed
// only after the end marker, so an error or a false return before that leaves it uncommitted.
constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
// A level-1 base header counts its own size in one byte: 25 + the name.
// The 0x02 extended header counts its type, its path and the next size.
constexpr std::size_t kLongestFolderPath = limits::kLargestExtendedHeader - 3;
// Ends every folder name in the 0x02 header, the last one included, so Describe must refuse a
// folder whose stored bytes contain it.
constexpr std::uint8_t kPathSeparator = 0xFF;
constexpr std::size_t kReadChunk = 64 * 1024;


// Describe fills everything but the size, which PackFolder sets when it first opens the file.
struct TFileToPack {
  String shown;               // the path below the folder, "/" between its parts
  String path;                // as the opener takes it
  std::string storedFolder;   // the 0x02 header's path, 0xFF after each part; empty at the top
  std::string storedName;     // lower case, in the archive's encoding
  // Lower-cased folder names, each closed by "/", then storedName: "Data/Sub/A.TXT" sorts as
  // "data/sub/a.txt", while storedFolder keeps the case of "Data" and "Sub".
  std::string key;            // what the members are sorted by
  bool readOnly = false;
  // Stays 0 until PackFolder's first round; Encode later holds the file to this value.
  std::int64_t size = 0;
};

// UTF-8 bytes (one per code unit) lower-cased as characters; a byte that
// starts no well-formed sequence stays as it is.
String LowerCaseUtf8(const String& bytes) {
  String out;
  out.reserve(bytes.size());
  const auto at = [&bytes](std::size_t i) { return static_cast<std::uint32_t>(bytes[i] & 0xFFu); };
  // The bounds test comes first, so a sequence cut off at the end of the name counts as malformed
  // and nothing is read past it.
  const auto continuation = [&](std::size_t i) { return i < bytes.size() && (at(i) & 0xC0u) == 0x80u; };
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint32_t b = at(i);
    std::uint32_t cp = 0;
    std::size_t length = 0;
    if (b < 0x80) {
      cp = b;
      length = 1;
    } else if (b >= 0xC2 && b < 0xE0 && continuation(i + 1)) {
      // Lead bytes 0xC0 and 0xC1 are left out above because they could only begin an overlong form
      // of an ASCII character.
      cp = ((b & 0x1Fu) << 6) | (at(i + 1) & 0x3Fu);
      length = 2;
    } else if (b >= 0xE0 && b < 0xF0 && continuation(i + 1) && continuation(i + 2)) {
      cp = ((b & 0x0Fu) << 12) | ((at(i + 1) & 0x3Fu) << 6) | (at(i + 2) & 0x3Fu);
      // Overlong forms and surrogates get length 0: E0 80 80 would give 0, which is below 0x800.
      // They then go through the byte-by-byte path below.
      length = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? 3 : 0;
    }
    // Four-byte sequences come here too, as no branch above takes a lead of 0xF0 or more; their
    // bytes are copied one at a time, unchanged.
    if (length == 0) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    // At most three bytes were decoded, so cp is no more than 0xFFFF and the cast to one unit
    // loses nothing.
    const std::uint32_t lower = LowerCaseUnit(static_cast<char16_t>(cp));
    if (lower < 0x80) {
      out += static_cast<char16_t>(lower);
    } else if (lower < 0x800) {
      // The length written follows the lower-case character, not the one read. C3 84 decodes to
      // 0xC4; its lower case 0xE4 is written as C3 A4.
      out += static_cast<char16_t>(0xC0u | (lower >> 6));
      out += static_cast<char16_t>(0x80u | (lower & 0x3Fu));
    } else {
      out += static_cast<char16_t>(0xE0u | (lower >> 12));
      out += static_cast<char16_t>(0x80u | ((lower >> 6) & 0x3Fu));
      out += static_cast<char16_t>(0x80u | (lower & 0x3Fu));
    }
    // Advances by the bytes read, which may differ from the number written.
    i += length;
  }
  return out;
}

// Where names are UTF-8 bytes, a unit is only part of a character, so the units cannot be
// lower-cased one by one.
String LowerCaseFileName(const String& name) {
  return platform::NamesAreUtf8Bytes() ? LowerCaseUtf8(name) : ToLowerCase(name);
}

// The bytes the archive stores for a name, or a refusal naming the file.
std::string StoredBytes(const String& name, const String& shown) {
  std::string bytes;
  if (!platform::ArchiveNameBytes(name, &bytes)) {
    throw TError(u"Cannot pack " + ShownPath(shown) +
                 u": its name has characters that the ANSI code page cannot hold, and a level-1 header stores "
                 u"names in it. Rename it, then try again.");
  }
  return bytes;
}


// Lists folders depth first. A folder that cannot be listed ends the whole walk, while a name that
// cannot be stored raises TError out of it.
class TFolderWalk {
 public:
  TFolderWalk(String root, String datPath) : root_(std::move(root)), datPath_(std::move(datPath)) {}

  // False, reported, when a folder cannot be listed.
  bool Walk(std::vector<TFileToPack>& files) { return WalkFolder(std::vector<String>(), files); }

 private:
  // An empty shown path means the root itself. Otherwise a "/" is put between only when the root
  // does not already end in a separator: "a" and "a/" both give "a/b".
  String PathOf(const String& shown) const {
    return shown.empty() ? root_ : (root_.back() == u'/' || root_.back() == u'\\' ? root_ : root_ + u"/") + shown;
  }

  static void Skip(const String& shown, const char16_t* why) { PutStdout(u"Skipping " + ShownPath(shown) + why); }

  bool WalkFolder(const std::vector<String>& parts, std::vector<TFileToPack>& files) {
    String shownFolder;
    for (const String& part : parts) shownFolder += part + u"/";
    // Drops the closing "/" of shownFolder; at the top the path is empty and PathOf gives the
    // root.
    const String folderPath = PathOf(shownFolder.empty() ? String() : shownFolder.substr(0, shownFolder.size() - 1));
    std::vector<platform::FolderEntry> entries;
    if (!platform::ListFolder(WithForwardSlashes(folderPath), &entries)) {
      PutStderr(u"ERROR: could not read the folder " + ShownPath(folderPath) + u"\n");
      return false;
    }
    // Fixes the order of the skip messages and of the first refusal; the order of the members
    // comes from the sort by key in PackFolder.
    std::sort(entries.begin(), entries.end(), [](const platform::FolderEntry& a, const platform::FolderEntry& b) {
      return CompareStrings(a.name, b.name) < 0;
    });
    for (const platform::FolderEntry& entry : entries) {
      const String shown = shownFolder + entry.name;
      if (entry.hidden) {
        // Hidden is tested before anything else, so a hidden folder is passed over with all it
        // holds.
        Skip(shown, platform::NamesAreUtf8Bytes() ? u": its name starts with \".\" (hidden)\n"
                                                 : u": it is a hidden or system file\n");
      } else if (entry.folderLink) {
        // Tested before the plain folder case: following links could lead the recursion back into
        // a folder it is already in.
        Skip(shown, u": it is a folder reached through a link\n");
      } else if (entry.folder) {
        std::vector<String> inner = parts;
        inner.push_back(entry.name);
        if (!WalkFolder(inner, files)) return false;
      } else if (!entry.file) {
        Skip(shown, u": it is no regular file\n");
      } else if (NameOneFile(PathOf(shown), datPath_)) {
        // The target may lie inside the folder being packed; an existing one would otherwise
        // become a member of its own replacement.
        Skip(shown, u": it is the DAT being written\n");
      } else {
        files.push_back(Describe(parts, entry, shown));
      }
    }
    return true;
  }

  // Folder names keep their case in storedFolder, but the file's name is stored in lower case.
  // Both are checked in their stored bytes, since that is what the header's limits count.
  TFileToPack Describe(const std::vector<String>& parts, const platform::FolderEntry& entry, const String& shown) {
    TFileToPack file;
    file.shown = shown;
    file.path = PathOf(shown);
    file.readOnly = entry.readOnly;
    for (const String& part : parts) {
      const std::string bytes = StoredBytes(part, shown);
      if (bytes.find(static_cast<char>(kPathSeparator)) != std::string::npos) {
        throw TError(u"Cannot pack " + ShownPath(shown) +
                     u": a folder name holds the byte 0xFF, which separates folders in a level-1 header. Rename "
                     u"it, then try again.");
      }
      file.storedFolder += bytes;
      file.storedFolder += static_cast<char>(kPathSeparator);
      // Lower-cases the stored bytes, not the name as listed, so the key is in the same encoding
      // as storedName.
      file.key += StringToBytes(LowerCaseFileName(StringFromBytes(
          reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::int32_t>(bytes.size()))));
      file.key += '/';
    }
    // The size includes the separator after each part, which takes room in the header as well.
    if (file.storedFolder.size() > kLongestFolderPath) {
      throw TError(u"Cannot pack " + ShownPath(shown) + u": its folders' names take " +
                   GroupedDecimal(static_cast<std::int64_t>(file.storedFolder.size())) +
                   u" bytes, more than a level-1 header holds (" + GroupedDecimal(static_cast<std::int64_t>(kLongestFolderPath)) + u")");
    }
    file.storedName = StoredBytes(LowerCaseFileName(entry.name), shown);
    if (file.storedName.size() > static_cast<std::size_t>(limits::kLongestName)) {
      throw TError(u"Cannot pack " + ShownPath(shown) + u": its name of " +
                   DecimalString(static_cast<std::int64_t>(file.storedName.size())) +
                   u" bytes is too long for a level-1 header (at most " + DecimalString(limits::kLongestName) +
                   u"). Rename it, then try again.");
    }
    file.key += file.storedName;
    return file;
  }

  String root_;
  String datPath_;
};

// The file opened for reading, its size and time; null, reported, when it
// cannot be read.
std::FILE* OpenToRead(const TFileToPack& file) {
  std::FILE* stream = platform::OpenFile(WithForwardSlashes(file.path), "rb");
  if (stream == nullptr || !platform::DescribeFile(stream).regular) {
    // Opening may succeed on something that is no regular file; it is closed here since the caller
    // gets null.
    if (stream != nullptr) std::fclose(stream);
    PutStderr(u"ERROR: could not read " + ShownPath(file.path) + u"\n");
    ReportOpenFailureReason(file.path, OpenRole::kSource);
    return nullptr;
  }
  return stream;
}

// Closes the file on every way out of a loop round, an exception from Encode or the writer
// included; a null file is allowed.
struct TClosing {
  std::FILE* file;
  ~TClosing() {
    if (file != nullptr) std::fclose(file);
  }
};

// The level-1 member of a file whose bytes are encoded in scratch.
TMember MemberOf(const TFileToPack& file, std::int64_t modified, TDosClock& clock, const TLh5Scratch& scratch) {
  // Takes the compressed size and CRC from scratch, so Encode must have returned for this same
  // file.
  TMember m;
  TLevel1Header& h = m.header;
  // The CRC header is added only along with a folder header. With a storedFolder of 5 bytes the
  // chain is 1 + 5 + 2 for the path and 1 + 2 + 2 for the CRC, 13 bytes, and iExtSize is 8.
  if (!file.storedFolder.empty()) {
    std::vector<std::uint8_t>& chain = m.chain;
    chain.push_back(0x02);
    chain.insert(chain.end(), file.storedFolder.begin(), file.storedFolder.end());
    chain.push_back(5);  // the header CRC's: type, CRC, next size
    chain.push_back(0);
    chain.push_back(0x00);
    // Where the CRC lies in the chain, index 9 for a storedFolder of 5 bytes; it is still zero
    // here.
    m.crcFields.push_back(static_cast<std::int32_t>(chain.size()));
    // Two bytes of CRC, then a next size of 0, which ends the chain.
    chain.insert(chain.end(), {0, 0, 0, 0});
    h.iExtSize = static_cast<std::int32_t>(file.storedFolder.size()) + 3;
  }
  m.place = TChainPlace::kWithHeader;
  m.dataSize = scratch.CompressedSize();
  const auto n = static_cast<std::int32_t>(file.storedName.size());
  h.iHeaderSize = 25 + n;
  h.cCompression = u"-lh5-";
  // Level 1 counts the extended headers in the compressed size: a chain of 13 bytes and 100 of
  // data give 113, while dataSize stays 100.
  h.iCompSize = static_cast<std::int32_t>(m.chain.size()) + scratch.CompressedSize();
  h.iOrigSize = static_cast<std::int32_t>(file.size);
  // Keeps the cast to 32 bits from wrapping: a negative time becomes 0 and one too large becomes
  // 0xFFFFFFFF.
  const std::int64_t clamped = std::max<std::int64_t>(0, std::min<std::int64_t>(modified, 0xFFFFFFFFll));
  clock.Convert(static_cast<std::uint32_t>(clamped), h.iModTime, h.iModDate);
  h.bAttributes = 0x20 | (file.readOnly ? 0x01 : 0x00);
  h.bHeaderLevel = 1;
  h.iLen = n;
  h.cFileName = StringFromBytes(reinterpret_cast<const std::uint8_t*>(file.storedName.data()), n);
  h.iCRC16 = scratch.Crc();
  h.bOSID = 'M';
  // Must follow the last change to the header, as the checksum covers its fields.
  h.UpdateChecksum();
  return m;
}

// Encodes the file's bytes, read once; the member holds what was read.
void Encode(const TFileToPack& file, std::FILE* stream, TLh5Scratch& scratch, TProgressLine& progress) {
  codec::TByteSink& input = scratch.Begin(static_cast<std::uint64_t>(file.size), &progress);
  std::vector<std::uint8_t> buffer(kReadChunk);
  std::int64_t read = 0;
  // One byte more than the size tells a file that grew.
  while (read <= file.size) {
    // For a file of 100 bytes the first read asks for 101. If it gives 100, the next asks for 1
    // and must get none; an empty file likewise has one read that asks for 1.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(kReadChunk), file.size + 1 - read));
    const std::size_t got = std::fread(buffer.data(), 1, want, stream);
    if (got == 0) break;
    // The chunk that passes the size is counted but not encoded; read then exceeds file.size and
    // the file is refused below.
    if (read + static_cast<std::int64_t>(got) > file.size) {
      read += static_cast<std::int64_t>(got);
      break;
    }
    input.Write(buffer.data(), got);
    read += static_cast<std::int64_t>(got);
  }
  // Tested before the size, because a failed read also ends short and would be reported as a file
  // that changed.
  if (std::ferror(stream) != 0) {
    throw TError(u"Cannot pack " + ShownPath(file.shown) + u": reading it failed. Nothing was changed.");
  }
  if (read != file.size) {
    throw TError(u"Cannot pack " + ShownPath(file.shown) + u": it changed while it was read (it had " +
                 GroupedDecimal(file.size) + u" bytes, then " + (read > file.size ? u"more" : GroupedDecimal(read)) +
                 u"). Nothing was changed: try again once no program writes to it.");
  }
  String why;
  if (!scratch.Finish(&why)) throw TError(u"Cannot pack " + ShownPath(file.shown) + u": " + why);
}

}  // namespace

String DefaultDatPath(const String& folderPath) {
  String path = folderPath;
  // Keeps the separator of a bare root: "data//" gives "data.DAT", but "C:/" gives "C:/.DAT" and
  // "/" gives "/.DAT".
  while (path.size() > 1 && (path.back() == u'/' || path.back() == u'\\') && path[path.size() - 2] != u':') {
    path.pop_back();
  }
  return path + u".DAT";
}

bool PackFolder(const String& folderPath, const String& datPath, TEffort effort) {
  PutStdout(u"Packing " + ShownPath(folderPath) + u" into " + ShownPath(datPath) + u" ...\n\n");
  std::vector<TFileToPack> files;
  if (!TFolderWalk(folderPath, datPath).Walk(files)) return false;
  if (files.empty()) {
    PutStderr(u"ERROR: there is nothing to pack in " + ShownPath(folderPath) + u": it holds no file that can be packed.\n");
    return false;
  }
  // Compares bytes, so "a.txt" comes before "a/b.txt", "." being 0x2E and "/" 0x2F.
  std::sort(files.begin(), files.end(), [](const TFileToPack& a, const TFileToPack& b) { return a.key < b.key; });

  // Everything that would refuse a file is found before anything is written.
  std::int64_t total = 1;
  for (TFileToPack& file : files) {
    TClosing stream{OpenToRead(file)};
    if (stream.file == nullptr) return false;
    file.size = platform::DescribeFile(stream.file).length;
    // The base header takes 27 bytes plus the name, the extended headers 8 plus the folder path;
    // the 8 are counted even without a folder. The original size stands in for the compressed one,
    // which is not known yet.
    total += 27 + static_cast<std::int64_t>(file.storedName.size() + file.storedFolder.size()) + 8 + file.size;
    if (total > kLargest) {
      throw TError(u"Cannot pack " + ShownPath(folderPath) + u": its files come to more than " + limits::LargestFileText() + u" (" +
                   DecimalString(limits::kLargestFile) + u" bytes), the most a level-1 archive can address");
    }
  }

  // Standard streams cannot be replaced through a scratch file, so they take the same failure path
  // as a target that will not open.
  std::unique_ptr<TReplacement> replacement = NamesStandardStream(datPath) ? nullptr : TReplacement::Begin(datPath);
  if (replacement == nullptr) {
    PutStderr(u"ERROR: could not open " + ShownPath(datPath) + u"\n");
    ReportOpenFailureReason(datPath, OpenRole::kTarget);
    return false;
  }
  TStream& target = replacement->Stream();
  TLh5Scratch scratch(FolderOf(datPath), effort);
  TMemberWriter writer;
  TDosClock clock;
  std::int64_t original = 0;
  // Starts at 1 for the end marker.
  std::int64_t written = 1;
  for (const TFileToPack& file : files) {
    // Opened afresh, so the file may have changed since the first round; Encode compares it with
    // the size recorded then.
    TClosing stream{OpenToRead(file)};
    if (stream.file == nullptr) return false;
    std::int64_t modified = 0;
    platform::FileModifiedTime(stream.file, &modified);
    const String head = u"Adding " + ShownPath(file.shown) + u" as " +
                        u"\"" + StringFromBytes(reinterpret_cast<const std::uint8_t*>(file.storedName.data()),
                                               static_cast<std::int32_t>(file.storedName.size())) + u"\"" +
                        u" (" + GroupedDecimal(file.size) + u" -> ";
    TProgressLine progress(head, static_cast<std::uint64_t>(file.size));
    Encode(file, stream.file, scratch, progress);
    // Encode has to come first, as it sets the size and CRC read here and leaves the scratch at
    // its first byte for the writer.
    const TMember member = MemberOf(file, modified, clock, scratch);
    writer.Write(scratch.Encoded(), target, member);
    progress.End(head + GroupedDecimal(scratch.CompressedSize()) + u" bytes)\n");
    original += file.size;
    // iCompSize already includes the extended headers, so the chain is not added again.
    written += member.header.SerializedLength() + std::int64_t{member.header.iCompSize};
  }
  // The end marker, a header size of 0; it has to be in the stream before the commit.
  target.WriteByte(0);
  replacement->Commit();
  PutStdout(u"Done! Packed " + GroupedDecimal(static_cast<std::int64_t>(files.size())) +
            (files.size() == 1 ? u" file of " : u" files of ") + GroupedDecimal(original) + u" bytes into " +
            GroupedDecimal(written) + u" bytes.\n");
  return true;
}

}  // namespace lzhdat
