// The two passes: in place, and the converted copy.
#include "convert/convert.h"

#include <cstdint>
#include <limits>

#include "convert/level1_header.h"
#include "convert/level1_member.h"
#include "convert/member_reader.h"
#include "convert/recompress.h"
#include "platform/platform.h"
#include "support/path/open_failure.h"
#include "support/path/path.h"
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

void PutRenaming(const TLevel1Header& h, const String& lower) {
  String line;
  line.reserve(20 + 2 * lower.size());
  line.append(u"Renaming \"").append(h.cFileName).append(u"\" to \"").append(lower).append(u"\"\n");
  PutStdout(line);
}

// why, when given, says why the member was not recompressed.
void PutMethodWarning(const String& storedName, const TLevel1Header& h, const String& why, TConvertRun& run) {
  if (CanRecompress(h.cCompression)) ++run.recompressible;
  PutStdout(u"\nWarning: " + storedName + u" is using compression method " + h.cCompression +
            u"\n  KDR might be unable to decompress that file properly!\n" +
            (why.empty() ? String() : u"  It was not recompressed: " + why + u".\n") + u"\n");
}

void ConvertMember(TLevel1Header& h, TConvertRun& run) {
  const String lower = ToLowerCase(h.cFileName);
  PutRenaming(h, lower);
  if (CompareStrings(h.cCompression, u"-lh5-") != 0) PutMethodWarning(h.cFileName, h, String(), run);
  h.cFileName = lower;
  h.UpdateChecksum();
}

// Where the run recompresses: a member that is not -lh5- becomes one, or is
// carried over as it is with the warning and why.
class TMemberStep {
 public:
  TMemberStep(TConvertRun& run, String scratchFolder) : run_(run), scratchFolder_(std::move(scratchFolder)) {}

  void Write(TStream& source, TStream& target, TMember& member) {
    TLevel1Header& h = member.header;
    if (!run_.recompress || CompareStrings(h.cCompression, u"-lh5-") == 0 || IsDirectory(h)) {
      ConvertMember(h, run_);
      writer_.Write(source, target, member);
      return;
    }
    const String stored = h.cFileName;
    const String lower = ToLowerCase(stored);
    PutRenaming(h, lower);
    h.cFileName = lower;
    h.UpdateChecksum();
    String why = u"lzhdat cannot decode the method " + h.cCompression;
    if (CanRecompress(h.cCompression)) {
      if (scratch_ == nullptr) scratch_ = std::make_unique<TLh5Scratch>(scratchFolder_);
      if (RecompressMember(source, target, member, *scratch_, writer_, &why)) return;
    }
    PutMethodWarning(stored, h, why, run_);
    writer_.Write(source, target, member);
  }

 private:
  static bool IsDirectory(const TLevel1Header& h) { return CompareStrings(h.cCompression, u"-lhd-") == 0; }

  TConvertRun& run_;
  String scratchFolder_;
  TMemberWriter writer_;
  std::unique_ptr<TLh5Scratch> scratch_;
};

// Converts every member from the one whose start has been read up to the end
// marker, writing each to target in level-1 form; members counts those
// before it.
void CopyMembers(TStream& source, TStream& target, THeaderStart& start, std::int32_t members, TMemberStep& step) {
  TMemberReader reader;
  TMember member;
  do {
    reader.Read(source, start, member);
    step.Write(source, target, member);
    ++members;
  } while (ReadHeaderStart(source, members > 0, start));
}

// In place, from the first header of another level (or the first member to
// recompress) on: the archive is replaced by its bytes up to offset as they
// now stand and the rest converted as a copy converts it. need says why the
// file is written anew.
void RewriteFrom(TStream& archive, const String& archivePath, std::int32_t offset, THeaderStart& start,
                 std::int32_t members, const String& need, TConvertRun& run) {
  if (CountFileNames(archivePath) > 1) {
    throw TError(u"Cannot convert " + Quoted(archivePath) + u" in place: " + need +
                 u" need the file written anew, and it has more than "
                 u"one name (hard links), which would keep the old bytes. A converted copy works: give a second "
                 u"file name.");
  }
  TRefusal refusal;
  // Anything but a regular file would be written while it is read.
  std::unique_ptr<TReplacement> replacement = TReplacement::Begin(archivePath, &refusal, TTargetKind::kRegularOnly);
  if (replacement == nullptr && refusal.kind == TRefusal::kNotRegular) {
    throw TError(u"Cannot convert " + Quoted(archivePath) + u" in place: " + need +
                 u" need the file written anew, and it is no regular "
                 u"file (a device or a pipe). A converted copy works: give a second file name.");
  }
  if (replacement == nullptr && refusal.kind == TRefusal::kNoScratchFile) {
    throw TError(u"Cannot convert " + Quoted(archivePath) + u" in place: " + need +
                 u" need the file written anew through a scratch file "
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
  TMemberStep step(run, FolderOfPath(archivePath));
  CopyMembers(archive, target, start, members, step);
  target.WriteByte(0);
  archive.Close();
  replacement->Commit();
}

// Two spellings of one path. Letter case counts only where the system's
// file systems tell it (Linux); a case-folding one mounted there is found by
// the identity test beside this one.
bool SameResolvedName(const String& left, const String& right) {
  String a = ResolvePath(left);
  String b = ResolvePath(right);
  if (platform::NamesIgnoreCase()) {
    a = ToUpperCase(a);
    b = ToUpperCase(b);
  }
  return CompareStrings(a, b) == 0;
}

}  // namespace

bool NameOneFile(const String& first, const String& second) {
  switch (CompareFileNames(first, second)) {
    case TFileSameness::kSame:
      return true;
    case TFileSameness::kUnknown:
      return SameResolvedName(first, second);
    case TFileSameness::kDifferent:
      break;
  }
  return false;
}

bool ConvertInPlace(const String& archivePath, TConvertRun* givenRun) {
  TConvertRun ownRun;
  TConvertRun& run = givenRun != nullptr ? *givenRun : ownRun;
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
      const bool recompress = run.recompress && CanRecompress(start.bytes + kMethodAt);
      if (start.Level() != 1 || recompress) {
        RewriteFrom(*stream, archivePath, offset, start, members,
                    start.Level() != 1 ? u"its headers of level 0, 2 or 3" : u"its members to recompress", run);
        PutStdout(u"Done!\n");
        return true;
      }
      reader.Read(*stream, start, member);
      const TLevel1Header& h = member.header;
      const std::int64_t next = std::int64_t{offset} + h.iHeaderSize + 2 + h.iCompSize;
      if (next > std::numeric_limits<std::int32_t>::max()) throw TStreamReadException();

      ConvertMember(member.header, run);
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

bool ConvertToCopy(const String& sourcePath, const String& targetPath, TConvertRun* givenRun) {
  TConvertRun ownRun;
  TConvertRun& run = givenRun != nullptr ? *givenRun : ownRun;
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
  TMemberStep step(run, FolderOfPath(targetPath));
  if (ReadHeaderStart(*source, false, start)) CopyMembers(*source, target, start, 0, step);
  target.WriteByte(0);
  replacement->Commit();
  PutStdout(u"Done!\n");
  source->Close();
  return true;
}

}  // namespace lzhdat
