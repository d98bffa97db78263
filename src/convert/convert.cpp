// The two passes: in place, and the converted copy.
#include "convert/convert.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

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

// Said after an error that came once headers had been converted in place.
const char16_t kLeftConvertedNote[] =
    u"The headers before that point were converted and stay so; the rest of the archive is as it was. Once the "
    u"cause is put right, run lzhdat on it again to convert the rest.";

// The in-place pass has the system start writing back the headers behind it
// every this many bytes, so that the sync before Done! is left with little of
// an archive whose every page it dirtied. Kept to whole 64 KiB blocks, so
// that the page of the next header is not the one on its way to the disk.
constexpr std::int32_t kWriteBackStep = 8 << 20;
constexpr std::int32_t kWriteBackBlock = 64 << 10;

// Gives a header its lower-cased name and new checksum, worked out before
// the member is shown: a header that cannot take them is refused without a
// line about it, and kept as it was. The line is kept from member to member,
// so that a large archive allocates nothing for it, and holds the name as
// stored.
class TRenamer {
 public:
  // read: the member's base header as read (TMember::baseRead), of which the
  // checksum sums all but the name as it stands.
  void Rename(TLevel1Header& h, const std::vector<std::uint8_t>& read) {
    String& name = h.cFileName;
    const std::size_t n = name.size();
    // Laid out in one resize, with no append and its checks for each part:
    // the name as stored goes in before it is lowered.
    line_.resize(kBeforeLength + n + kBetweenLength + n + kAfterLength);
    char16_t* at = &line_[0];
    at = std::copy_n(kBefore, kBeforeLength, at);
    at = std::copy_n(name.data(), n, at);
    at = std::copy_n(kBetween, kBetweenLength, at);
    storedLength_ = n;
    LowerCaseInPlace(name);
    try {
      h.UpdateChecksumFromRead(read.data(), read.size());
    } catch (...) {
      name.assign(line_, kBeforeLength, n);
      throw;
    }
    at = std::copy_n(name.data(), n, at);
    std::copy_n(kAfter, kAfterLength, at);
    PutStdout(line_);
  }

  // The name before the last Rename lower-cased it.
  String Stored() const { return line_.substr(kBeforeLength, storedLength_); }

 private:
  static constexpr char16_t kBefore[] = u"Renaming \"";
  static constexpr char16_t kBetween[] = u"\" to \"";
  static constexpr char16_t kAfter[] = u"\"\n";
  static constexpr std::size_t kBeforeLength = std::size(kBefore) - 1;
  static constexpr std::size_t kBetweenLength = std::size(kBetween) - 1;
  static constexpr std::size_t kAfterLength = std::size(kAfter) - 1;

  String line_;
  std::size_t storedLength_ = 0;
};

// why, when given, says why the member was not recompressed.
void PutMethodWarning(const String& storedName, const TLevel1Header& h, const String& why, TConvertRun& run) {
  if (CanRecompress(h.cCompression)) ++run.recompressible;
  PutStdout(u"\nWarning: " + storedName + u" is using compression method " + h.cCompression +
            u"\n  KDR might be unable to decompress that file properly!\n" +
            (why.empty() ? String() : u"  It was not recompressed: " + why + u".\n") + u"\n");
}

// The method is -lh5-, unit by unit with no loop: asked of every member.
bool IsLh5(const String& method) {
  return method.size() == 5 && method[0] == u'-' && method[1] == u'l' && method[2] == u'h' && method[3] == u'5' &&
         method[4] == u'-';
}

void ConvertMember(TMember& member, TConvertRun& run, TRenamer& renamer) {
  TLevel1Header& h = member.header;
  renamer.Rename(h, member.baseRead);
  if (!IsLh5(h.cCompression)) PutMethodWarning(renamer.Stored(), h, String(), run);
}

// Where the run recompresses: a member that is not -lh5- becomes one, or is
// carried over as it is with the warning and why.
class TMemberStep {
 public:
  TMemberStep(TConvertRun& run, String scratchFolder) : run_(run), scratchFolder_(std::move(scratchFolder)) {}

  void Write(TStream& source, TStream& target, TMember& member) {
    TLevel1Header& h = member.header;
    if (!run_.recompress || IsLh5(h.cCompression) || IsDirectory(h)) {
      ConvertMember(member, run_, renamer_);
      writer_.Write(source, target, member);
      return;
    }
    renamer_.Rename(h, member.baseRead);
    const String stored = renamer_.Stored();
    String why = u"lzhdat cannot decode the method " + h.cCompression;
    if (CanRecompress(h.cCompression)) {
      if (scratch_ == nullptr) scratch_ = std::make_unique<TLh5Scratch>(scratchFolder_, run_.effort);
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
  TRenamer renamer_;
  std::unique_ptr<TLh5Scratch> scratch_;
};

// Converts every member from the one whose start has been read up to the end
// marker, writing each to target in level-1 form.
void CopyMembers(TStream& source, TStream& target, THeaderStart& start, TMemberStep& step) {
  TMemberReader reader;
  TMember member;
  do {
    reader.Read(source, start, member);
    step.Write(source, target, member);
  } while (ReadHeaderStart(source, true, start));
}

// In place, from the first header of another level (or the first member to
// recompress) on: the archive is replaced by its bytes up to offset as they
// now stand and the rest converted as a copy converts it. need says why the
// file is written anew; otherName is the second name the run was given for
// the same file, if any.
void RewriteFrom(TStream& archive, const String& archivePath, const String& otherName, std::int32_t offset,
                 THeaderStart& start, const String& need, TConvertRun& run) {
  const String cannot = u"Cannot convert " + ShownPath(archivePath) + u" in place: " + need +
                        u" need the file written anew";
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
  std::unique_ptr<TReplacement> replacement = TReplacement::Begin(archivePath, &refusal, TTargetKind::kRegularOnly);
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
                     u" names tried (.lzhdat-<number>-<n>.tmp) are all taken. Delete those that no run is using, "
                     u"then try again.");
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
  TMemberStep step(run, FolderOf(archivePath));
  CopyMembers(archive, target, start, step);
  target.WriteByte(0);
  archive.Close();
  replacement->Commit();
}

// The archive to read, opened and announced; null once its failure is told.
std::unique_ptr<TStream> OpenAndAnnounce(const String& path, OpenRole role) {
  const bool inPlace = role == OpenRole::kArchive;
  std::unique_ptr<TStream> stream = OpenFileStream(path, inPlace ? TOpenMode::kUpdate : TOpenMode::kRead);
  if (stream == nullptr) {
    ReportOpenFailure(inPlace ? u"ERROR: could not open " : u"ERROR: could not read ", path, role);
  } else {
    PutStdout((inPlace ? u"Modifying " : u"Reading from ") + ShownPath(path) + (inPlace ? u" ...\n\n" : u" ...\n"));
  }
  return stream;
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

bool ConvertInPlace(const String& archivePath, TConvertRun* givenRun, const String& otherName) {
  TConvertRun ownRun;
  TConvertRun& run = givenRun != nullptr ? *givenRun : ownRun;
  std::unique_ptr<TStream> stream = OpenAndAnnounce(archivePath, OpenRole::kArchive);
  if (stream == nullptr) return false;

  std::int32_t offset = 0;
  std::int32_t members = 0;
  std::int32_t writtenBack = 0;
  try {
    THeaderStart start;
    TMemberReader reader;
    TMemberWriter writer;
    TRenamer renamer;
    TMember member;
    while (ReadHeaderStart(*stream, members > 0, start)) {
      const bool recompress = run.recompress && CanRecompress(start.bytes + kMethodAt);
      if (start.Level() != 1 || recompress) {
        RewriteFrom(*stream, archivePath, otherName, offset, start,
                    start.Level() != 1 ? u"its headers of level 0, 2 or 3" : u"its members to recompress", run);
        PutStdout(u"Done!\n");
        return true;
      }
      reader.Read(*stream, start, member);
      const TLevel1Header& h = member.header;
      const std::int64_t next = std::int64_t{offset} + h.iHeaderSize + 2 + h.iCompSize;
      if (next > std::numeric_limits<std::int32_t>::max()) throw TStreamReadException();

      ConvertMember(member, run, renamer);
      writer.WriteInPlace(*stream, offset, member);

      offset = static_cast<std::int32_t>(next);
      ++members;
      if (offset - writtenBack >= kWriteBackStep) {
        const std::int32_t upTo = offset / kWriteBackBlock * kWriteBackBlock;
        StartStreamWriteBack(*stream, writtenBack, upTo - writtenBack);
        writtenBack = upTo;
      }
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
  TMemberStep step(run, FolderOf(targetPath));
  if (ReadHeaderStart(*source, false, start)) CopyMembers(*source, target, start, step);
  target.WriteByte(0);
  replacement->Commit();
  PutStdout(u"Done!\n");
  source->Close();
  return true;
}

}  // namespace lzhdat
