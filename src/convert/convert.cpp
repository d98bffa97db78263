// The two passes: in place, and the converted copy.
#include "convert/convert.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "convert/level1_header.h"
#include "convert/level1_member.h"
#include "convert/member_reader.h"
#include "support/path/open_failure.h"
#include "support/path/path.h"
#include "support/stream/replace.h"
#include "support/stream/stream.h"
#include "support/text/case_map.h"
#include "support/text/console.h"
#include "support/text/limits.h"

namespace lzhdat {
namespace {

// The pass's own line, then why, where the file system tells; a scratch
// file's trouble is told of the file it was to stand beside.
void ReportOpenFailure(const char16_t* line, const String& path, OpenRole role, OpenHint hint = OpenHint::kNone,
                       const String& beside = String()) {
  PutStderr(line + ShownPath(path) + u"\n");
  ReportOpenFailureReason(beside.empty() ? path : beside, role, hint);
}

OpenHint HintOf(const TRefusal& refusal) {
  switch (refusal.kind) {
    case TRefusal::kNoScratchFile:
      return OpenHint::kNoScratchFile;
    case TRefusal::kNoFreeScratchName:
      return OpenHint::kNoFreeScratchName;
    case TRefusal::kCannotWrite:
    case TRefusal::kNotRegular:
      break;
  }
  return OpenHint::kNone;
}

// The new name and checksum are worked out before the member is shown: a
// header that cannot take them is refused without a line about it.
void ConvertMember(TLevel1Header& h) {
  TLevel1Header converted = h;
  converted.cFileName = ToLowerCase(h.cFileName);
  converted.UpdateChecksum();
  String line;
  line.reserve(20 + 2 * h.cFileName.size());
  line.append(u"Renaming \"").append(h.cFileName).append(u"\" to \"").append(converted.cFileName).append(u"\"\n");
  PutStdout(line);
  if (CompareStrings(h.cCompression, u"-lh5-") != 0) {
    PutStdout(u"\nWarning: " + h.cFileName + u" is using compression method " + h.cCompression +
              u"\n  KDR might be unable to decompress that file properly!\n\n");
  }
  h = std::move(converted);
}

// Converts every member from the one whose start has been read up to the end
// marker, writing each to target in level-1 form.
void CopyMembers(TStream& source, TStream& target, THeaderStart& start) {
  TMemberReader reader;
  TMemberWriter writer;
  TMember member;
  do {
    reader.Read(source, start, member);
    ConvertMember(member.header);
    writer.Write(source, target, member);
  } while (ReadHeaderStart(source, true, start));
}

// In place, from the first header of another level on: the archive is
// replaced by its bytes up to offset as they now stand and the rest
// converted as a copy converts it. otherName is the second name the run was
// given for the same file, if any.
void RewriteFrom(TStream& archive, const String& archivePath, const String& otherName, std::int32_t offset,
                 THeaderStart& start) {
  const String cannot = u"Cannot convert " + ShownPath(archivePath) +
                        u" in place: its headers of level 0, 2 or 3 need the file written anew";
  if (CountFileNames(archivePath) > 1) {
    if (!otherName.empty()) {
      throw TError(cannot + u", and " + ShownPath(archivePath) + u" and " + ShownPath(otherName) +
                   u" are two names of one file (hard links), so the other name would keep the old bytes. For a "
                   u"converted copy give a second file name that is not a link to the first.");
    }
    throw TError(cannot + u", and it has more than one name (hard links), which would keep the old bytes. A "
                          u"converted copy works: give a second file name.");
  }
  TRefusal refusal;
  // Anything but a regular file would be written while it is read.
  std::unique_ptr<TReplacement> replacement = TReplacement::Begin(archivePath, &refusal, true);
  if (replacement == nullptr) {
    switch (refusal.kind) {
      case TRefusal::kNotRegular:
        throw TError(cannot + u", and it is no regular file (a device or a pipe). A converted copy works: give a "
                              u"second file name.");
      case TRefusal::kNoScratchFile:
        throw TError(cannot + u" through a scratch file beside it, and none can be made in the folder " +
                     ShownPath(FolderOf(refusal.beside)) +
                     u" (it is read-only or full). Make the folder writable, or give a second file name for a "
                     u"converted copy elsewhere.");
      case TRefusal::kNoFreeScratchName:
        throw TError(cannot + u" through a scratch file beside it, and the " + DecimalString(limits::kScratchNames) +
                     u" names tried (" + StripDirectory(refusal.beside) +
                     u".lzhdat-<number>.tmp) are all taken. Delete those that no run is using, then try again.");
      case TRefusal::kCannotWrite:
        break;
    }
    throw TReplaceException(archivePath);
  }
  TStream& target = replacement->Stream();
  archive.Flush();
  SeekExactly(archive, 0);
  CopyStreamBytes(archive, target, offset, kCopyBufferSize);
  SeekExactly(archive, offset + start.count);
  CopyMembers(archive, target, start);
  target.WriteByte(0);
  archive.Close();
  replacement->Commit();
}

// The archive to read, opened and announced; null once its failure is told.
std::unique_ptr<TStream> OpenAndAnnounce(const String& path, OpenRole role) {
  const bool inPlace = role == OpenRole::kArchive;
  std::unique_ptr<TStream> stream = OpenFileStream(path, 1, inPlace ? 1 : 0);
  if (stream == nullptr) {
    ReportOpenFailure(inPlace ? u"ERROR: could not open " : u"ERROR: could not read ", path, role);
  } else {
    PutStdout((inPlace ? u"Modifying " : u"Reading from ") + ShownPath(path) + (inPlace ? u" ...\n\n" : u" ...\n"));
  }
  return stream;
}

}  // namespace

bool ConvertInPlace(const String& archivePath, const String& otherName) {
  std::unique_ptr<TStream> stream = OpenAndAnnounce(archivePath, OpenRole::kArchive);
  if (stream == nullptr) return false;

  std::int32_t offset = 0;
  std::int32_t members = 0;
  THeaderStart start;
  TMemberReader reader;
  TMemberWriter writer;
  TMember member;
  while (ReadHeaderStart(*stream, members > 0, start)) {
    if (start.Level() != 1) {
      RewriteFrom(*stream, archivePath, otherName, offset, start);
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
  PutStdout(u"Done!\n");
  return true;
}

bool ConvertToCopy(const String& sourcePath, const String& targetPath) {
  std::unique_ptr<TStream> source = OpenAndAnnounce(sourcePath, OpenRole::kSource);
  if (source == nullptr) return false;
  // Checked before the open, which would truncate a file the messages go to.
  if (NamesStandardStream(targetPath)) {
    ReportOpenFailure(u"ERROR: could not open ", targetPath, OpenRole::kTarget, OpenHint::kStandardStream);
    source->Close();
    return false;
  }
  TRefusal refusal;
  std::unique_ptr<TReplacement> replacement = TReplacement::Begin(targetPath, &refusal);
  if (replacement == nullptr) {
    ReportOpenFailure(u"ERROR: could not open ", targetPath, OpenRole::kTarget, HintOf(refusal), refusal.beside);
    source->Close();
    return false;
  }
  PutStdout(u"Writing to " + ShownPath(targetPath) + u" ...\n\n");
  TStream& target = replacement->Stream();

  THeaderStart start;
  if (ReadHeaderStart(*source, false, start)) CopyMembers(*source, target, start);
  target.WriteByte(0);
  replacement->Commit();
  PutStdout(u"Done!\n");
  source->Close();
  return true;
}

}  // namespace lzhdat
