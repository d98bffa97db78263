#include "convert/convert.h"

#include <cstdint>
#include <limits>

#include "convert/extended_header.h"
#include "convert/level1_header.h"
#include "support/stream/replace.h"
#include "support/stream/stream.h"
#include "support/text/case_map.h"
#include "support/text/console.h"

namespace lzhdat {
namespace {

String Quoted(const String& text) { return u"\"" + text + u"\""; }

// A negative member size would send the in-place walk backwards, over headers
// it has already rewritten, for ever; the archive is damaged.
void RejectDamagedSize(const TLevel1Header& h) {
  if (h.iCompSize < 0) throw TStreamReadException();
}

void ConvertMember(TLevel1Header& h) {
  const String lower = ToLowerCase(h.cFileName);
  PutStdout(u"Renaming " + Quoted(h.cFileName) + u" to " + Quoted(lower) + u"\n");
  if (CompareStrings(h.cCompression, u"-lh5-") != 0) {
    PutStdout(u"\nWarning: " + h.cFileName + u" is using compression method " + h.cCompression +
              u"\n  KDR might be unable to decompress that file properly!\n\n");
  }
  h.cFileName = lower;
  h.UpdateChecksum();
}

}  // namespace

bool ConvertInPlace(const String& archivePath) {
  std::unique_ptr<TStream> stream = OpenFileStream(archivePath, 1, 1);
  if (stream == nullptr) {
    PutStderr(u"ERROR: could not open " + Quoted(archivePath) + u"\n");
    return false;
  }
  PutStdout(u"Modifying " + Quoted(archivePath) + u" ...\n\n");

  std::int32_t offset = 0;
  std::unique_ptr<TLevel1Header> h = TLevel1Header::ReadFromStream(*stream);
  while (h != nullptr) {
    RejectDamagedSize(*h);
    const std::int64_t next = std::int64_t{offset} + h->iHeaderSize + 2 + h->iCompSize;
    if (next > std::numeric_limits<std::int32_t>::max()) throw TStreamReadException();

    ConvertMember(*h);
    const std::int32_t chainStart = offset + h->iHeaderSize + 2;
    const THeaderChain chain = ReadHeaderChain(*stream, *h);
    SeekExactly(*stream, offset);
    h->WriteToStream(*stream);
    StoreHeaderCrc(*stream, chainStart, chain);

    offset = static_cast<std::int32_t>(next);
    SeekExactly(*stream, offset);
    h = TLevel1Header::ReadFromStream(*stream);
  }
  stream->Close();
  PutStdout(u"Done!\n");
  return true;
}

bool ConvertToCopy(const String& sourcePath, const String& targetPath) {
  std::unique_ptr<TStream> source = OpenFileStream(sourcePath, 1, 0);
  if (source == nullptr) {
    PutStderr(u"ERROR: could not read " + Quoted(sourcePath) + u"\n");
    return false;
  }
  PutStdout(u"Reading from " + Quoted(sourcePath) + u" ...\n");
  // Checked before the open, which would truncate a file the messages go to.
  std::unique_ptr<TReplacement> replacement = NamesStandardStream(targetPath) ? nullptr : TReplacement::Begin(targetPath);
  if (replacement == nullptr) {
    PutStderr(u"ERROR: could not open " + Quoted(targetPath) + u"\n");
    source->Close();
    return false;
  }
  PutStdout(u"Writing to " + Quoted(targetPath) + u" ...\n\n");
  TStream& target = replacement->Stream();

  std::unique_ptr<TLevel1Header> h = TLevel1Header::ReadFromStream(*source);
  while (h != nullptr) {
    RejectDamagedSize(*h);
    ConvertMember(*h);
    const THeaderChain chain = ReadHeaderChain(*source, *h);
    h->WriteToStream(target);
    CopyMemberWithCrc(*source, target, *h, chain);
    h = TLevel1Header::ReadFromStream(*source);
  }
  target.WriteByte(0);
  replacement->Commit();
  PutStdout(u"Done!\n");
  source->Close();
  return true;
}

}  // namespace lzhdat
