// The two passes: in place, and the converted copy.
#include "convert/convert.h"

#include <cstdint>
#include <limits>

#include "convert/level1_header.h"
#include "convert/level1_member.h"
#include "convert/member_reader.h"
#include "support/path/open_failure.h"
#include "support/stream/replace.h"
#include "support/stream/stream.h"
#include "support/text/case_map.h"
#include "support/text/console.h"

namespace lzhdat {
namespace {

String Quoted(const String& text) { return u"\"" + text + u"\""; }

// The pass's own line, then why, where the file system tells.
void ReportOpenFailure(const char16_t* line, const String& path, OpenRole role) {
  PutStderr(line + Quoted(path) + u"\n");
  ReportOpenFailureReason(path, role);
}

// Said after an error that came once headers had been converted in place.
const char16_t kLeftConvertedNote[] =
    u"The headers before that point were converted and stay so; the rest of the archive is as it was. Once the "
    u"cause is put right, run lzhdat on it again to convert the rest.";

void ConvertMember(TLevel1Header& h) {
  const String lower = ToLowerCase(h.cFileName);
  String line;
  line.reserve(20 + 2 * lower.size());
  line.append(u"Renaming \"").append(h.cFileName).append(u"\" to \"").append(lower).append(u"\"\n");
  PutStdout(line);
  if (CompareStrings(h.cCompression, u"-lh5-") != 0) {
    PutStdout(u"\nWarning: " + h.cFileName + u" is using compression method " + h.cCompression +
              u"\n  KDR might be unable to decompress that file properly!\n\n");
  }
  h.cFileName = lower;
  h.UpdateChecksum();
}

// Converts every member from the one whose start has been read up to the end
// marker, writing each to target in level-1 form; members counts those
// before it.
void CopyMembers(TStream& source, TStream& target, THeaderStart& start, std::int32_t members) {
  TMemberReader reader;
  TMemberWriter writer;
  TMember member;
  do {
    reader.Read(source, start, member);
    ConvertMember(member.header);
    writer.Write(source, target, member);
    ++members;
  } while (ReadHeaderStart(source, members > 0, start));
}

// In place, from the first header of another level on: the archive is
// replaced by its bytes up to offset as they now stand and the rest
// converted as a copy converts it.
void RewriteFrom(TStream& archive, const String& archivePath, std::int32_t offset, THeaderStart& start,
                 std::int32_t members) {
  if (CountFileNames(archivePath) > 1) {
    throw TError(u"Cannot convert " + Quoted(archivePath) +
                 u" in place: its headers of level 0, 2 or 3 need the file written anew, and it has more than "
                 u"one name (hard links), which would keep the old bytes. A converted copy works: give a second "
                 u"file name.");
  }
  TRefusal refusal;
  // Anything but a regular file would be written while it is read.
  std::unique_ptr<TReplacement> replacement = TReplacement::Begin(archivePath, &refusal, TTargetKind::kRegularOnly);
  if (replacement == nullptr && refusal.kind == TRefusal::kNotRegular) {
    throw TError(u"Cannot convert " + Quoted(archivePath) +
                 u" in place: its headers of level 0, 2 or 3 need the file written anew, and it is no regular "
                 u"file (a device or a pipe). A converted copy works: give a second file name.");
  }
  if (replacement == nullptr && refusal.kind == TRefusal::kNoScratchFile) {
    throw TError(u"Cannot convert " + Quoted(archivePath) +
                 u" in place: its headers of level 0, 2 or 3 need the file written anew through a scratch file "
                 u"beside it, and none can be made in the folder " + Quoted(refusal.folder) +
                 u" (it is read-only or full). Make the folder writable, or give a second file name for a "
                 u"converted copy elsewhere.");
  }
  if (replacement == nullptr) throw TReplaceException(archivePath);
  TStream& target = replacement->Stream();
  archive.Flush();
  SeekExactly(archive, 0);
  CopyStreamBytes(archive, target, offset, kCopyBufferSize);
  SeekExactly(archive, offset + start.count);
  CopyMembers(archive, target, start, members);
  target.WriteByte(0);
  archive.Close();
  replacement->Commit();
}

}  // namespace

bool ConvertInPlace(const String& archivePath) {
  std::unique_ptr<TStream> stream = OpenFileStream(archivePath, TOpenMode::kUpdate);
  if (stream == nullptr) {
    ReportOpenFailure(u"ERROR: could not open ", archivePath, OpenRole::kArchive);
    return false;
  }
  PutStdout(u"Modifying " + Quoted(archivePath) + u" ...\n\n");

  std::int32_t offset = 0;
  std::int32_t members = 0;
  try {
    THeaderStart start;
    TMemberReader reader;
    TMemberWriter writer;
    TMember member;
    while (ReadHeaderStart(*stream, members > 0, start)) {
      if (start.Level() != 1) {
        RewriteFrom(*stream, archivePath, offset, start, members);
        PutStdout(u"Done!\n");
        return true;
      }
      reader.Read(*stream, start, member);
      const TLevel1Header& h = member.header;
      const std::int64_t next = std::int64_t{offset} + h.iHeaderSize + 2 + h.iCompSize;
      if (next > std::numeric_limits<std::int32_t>::max()) throw TStreamReadException();

      ConvertMember(member.header);
      writer.WriteInPlace(*stream, offset, member);

      offset = static_cast<std::int32_t>(next);
      ++members;
      SeekExactly(*stream, offset);
    }
    // Done means on the disk: a power cut after it must find every header whole.
    SyncStream(*stream);
    stream->Close();
  } catch (TException& error) {
    // The headers written stay written: the user must hear that the file
    // changed, and how to finish the job.
    if (members > 0) error.AddNote(kLeftConvertedNote);
    throw;
  }
  PutStdout(u"Done!\n");
  return true;
}

bool ConvertToCopy(const String& sourcePath, const String& targetPath) {
  std::unique_ptr<TStream> source = OpenFileStream(sourcePath, TOpenMode::kRead);
  if (source == nullptr) {
    ReportOpenFailure(u"ERROR: could not read ", sourcePath, OpenRole::kSource);
    return false;
  }
  PutStdout(u"Reading from " + Quoted(sourcePath) + u" ...\n");
  // Checked before the open, which would truncate a file the messages go to.
  std::unique_ptr<TReplacement> replacement = NamesStandardStream(targetPath) ? nullptr : TReplacement::Begin(targetPath);
  if (replacement == nullptr) {
    ReportOpenFailure(u"ERROR: could not open ", targetPath, OpenRole::kTarget);
    source->Close();
    return false;
  }
  PutStdout(u"Writing to " + Quoted(targetPath) + u" ...\n\n");
  TStream& target = replacement->Stream();

  THeaderStart start;
  if (ReadHeaderStart(*source, false, start)) CopyMembers(*source, target, start, 0);
  target.WriteByte(0);
  replacement->Commit();
  PutStdout(u"Done!\n");
  source->Close();
  return true;
}

}  // namespace lzhdat
