// TReplacement: a file replaced through a scratch file beside it, or a FIFO or
// device written as it stands.
#include "support/stream/replace.h"

#include <cstdio>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "support/text/console.h"
#include "support/text/limits.h"

namespace lzhdat {
namespace {

// A FIFO or a device holds no file to replace: it is written as it stands.
class TDirectReplacement final : public TReplacement {
 public:
  explicit TDirectReplacement(std::unique_ptr<TStream> stream) : stream_(std::move(stream)) {}
  TStream& Stream() override { return *stream_; }
  void Commit() override { stream_->Close(); }

 private:
  std::unique_ptr<TStream> stream_;
};

// The folder part of path as it stands, for the scratch file beside it:
// "." for a bare name.
String FolderPart(const String& path) {
  const std::size_t slash = path.find_last_of(u"/\\");
  if (slash == String::npos) return u".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

// A scratch name in the folder of destination, spelt as destination spells
// it: a \\?\ path takes no "/", and "C:a" is in C:'s current folder.
String ScratchName(const String& destination, std::uint32_t attempt) {
  const std::size_t slash = destination.find_last_of(u"/\\");
  std::size_t keep = slash == String::npos ? 0 : slash + 1;
  if (slash == String::npos && destination.size() > 1 && destination[1] == u':') keep = 2;
  return destination.substr(0, keep) + u".lzhdat-" + DecimalString(platform::ProcessNumber()) + u"-" +
         DecimalString(attempt) + u".tmp";
}

class TScratchReplacement final : public TReplacement {
 public:
  // destination is the file to replace: the target, or the end of the
  // symbolic links it names.
  TScratchReplacement(String target, String destination, const platform::PathFacts& facts)
      : target_(std::move(target)),
        destination_(std::move(destination)),
        folder_(FolderPart(destination_)),
        facts_(facts) {}

  // Makes the scratch file: unnamed where the system can, else under the
  // first free name. False when the folder takes no new file.
  // False when no scratch file can be made; *allTaken says every name was taken.
  bool Create(bool* allTaken) {
    if (std::FILE* unnamed = platform::CreateUnnamedFile(folder_)) {
      stream_ = TCStream::CreateWithCStream(unnamed, TOpenMode::kWrite);
      if (stream_ == nullptr) throw TStreamWriteException();
      return true;
    }
    for (std::uint32_t attempt = 0; attempt < limits::kScratchNames; ++attempt) {
      scratch_ = ScratchName(destination_, attempt);
      bool taken = false;
      if (CreateNamed(&taken)) return true;
      if (!taken) return false;
    }
    *allTaken = true;
    return false;
  }

  ~TScratchReplacement() override {
    if (done_) return;
    platform::EndsHeld held;
    platform::UnwatchScratchStream();
    stream_.reset();  // what it still buffers is lost with the file; an unnamed one is gone now
    if (!named_) return;
    platform::RemoveFile(scratch_);
    platform::ForgetScratchFile();
  }

  TStream& Stream() override { return *stream_; }

  void Commit() override {
    // Every byte written before the mode is set: a write by an ordinary user
    // after it would clear set-id bits.
    stream_->Flush();
    std::FILE* file = stream_->Handle();
    platform::KeepFacts(file, scratch_, facts_);
    if (facts_.exists) platform::CopyExtendedAttributes(destination_, file);
    if (!platform::SyncFile(file)) throw TStreamWriteException();
    platform::EndsHeld held;
    if (named_) {
      platform::MarkForDeletion(file, false);
    } else {
      Name(file);
    }
    platform::UnwatchScratchStream();
    stream_->Close();
    switch (platform::MoveIntoPlace(scratch_, destination_)) {
      case platform::ReplaceOutcome::kReplaced:
        break;
      case platform::ReplaceOutcome::kRefused:
        throw TReplaceException(target_);
      case platform::ReplaceOutcome::kTargetLost:
        // The new file is whole, and now the only copy there is: it stays.
        done_ = true;
        platform::ForgetScratchFile();
        throw TReplaceException(target_, scratch_);
    }
    done_ = true;
    platform::ForgetScratchFile();
  }

 private:
  // From the create on the named file is this object's to remove, whatever
  // fails after; until it is watched, no end may come between.
  bool CreateNamed(bool* taken) {
    platform::EndsHeld held;
    std::FILE* file = platform::CreateNewFile(scratch_, taken);
    if (file == nullptr) return false;
    named_ = true;
    try {
      // Where the system has the mark, an end of any kind takes the file.
      platform::MarkForDeletion(file, true);
      stream_ = TCStream::CreateWithCStream(file, TOpenMode::kWrite);
      if (stream_ == nullptr) throw TStreamWriteException();
      platform::WatchScratchFile(scratch_, file);
    } catch (...) {
      stream_.reset();
      platform::RemoveFile(scratch_);
      named_ = false;
      throw;
    }
    return true;
  }

  // The complete unnamed file gets the first free scratch name, which the
  // rename then takes over the target; ends are held meanwhile.
  void Name(std::FILE* file) {
    for (std::uint32_t attempt = 0; attempt < limits::kScratchNames; ++attempt) {
      scratch_ = ScratchName(destination_, attempt);
      bool taken = false;
      if (platform::NameUnnamedFile(file, scratch_, &taken)) {
        named_ = true;
        platform::WatchScratchFile(scratch_, file);
        return;
      }
      if (!taken) break;
    }
    throw TReplaceException(target_);
  }

  String target_;
  String destination_;
  String folder_;
  String scratch_;
  platform::PathFacts facts_;
  std::unique_ptr<TCStream> stream_;
  bool named_ = false;
  bool done_ = false;
};

}  // namespace

String TReplaceException::ToString() const {
  if (!kept_.empty()) {
    return u"Could not replace " + ShownPath(target_) + u": it is gone, and the new file is " + ShownPath(kept_);
  }
  return u"Could not replace " + ShownPath(target_) + u": it is in use by another program or cannot be replaced";
}

std::unique_ptr<TReplacement> TReplacement::Begin(const String& targetPath, TRefusal* refusal, TTargetKind kind) {
  TRefusal ignored;
  TRefusal& why = refusal != nullptr ? *refusal : ignored;
  why = TRefusal();
  why.kind = TRefusal::kCannotWrite;
  if (NamesNoFile(targetPath)) return nullptr;
  const String destination = platform::FollowLinks(WithForwardSlashes(targetPath));
  if (destination.empty()) return nullptr;
  const platform::PathFacts facts = platform::DescribePath(destination);
  if (facts.exists && !facts.regular) {
    if (facts.directory) return nullptr;
    if (kind == TTargetKind::kRegularOnly) {
      why.kind = TRefusal::kNotRegular;
      return nullptr;
    }
    std::unique_ptr<TStream> stream = OpenFileStream(targetPath, TOpenMode::kWrite);
    if (stream == nullptr) return nullptr;
    return std::make_unique<TDirectReplacement>(std::move(stream));
  }
  // A rename would go through over a read-only file.
  if (facts.exists && !platform::CanWriteExisting(destination)) return nullptr;

  auto replacement = std::make_unique<TScratchReplacement>(targetPath, destination, facts);
  bool allTaken = false;
  if (replacement->Create(&allTaken)) return replacement;
  why.kind = allTaken ? TRefusal::kNoFreeScratchName : TRefusal::kNoScratchFile;
  why.beside = destination;
  return nullptr;
}

std::int32_t CountFileNames(const String& path) {
  const platform::PathFacts facts = platform::DescribePath(WithForwardSlashes(path));
  return facts.exists ? facts.names : 1;
}

}  // namespace lzhdat
