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

class TScratchReplacement final : public TReplacement {
 public:
  // destination is the file to replace: the target, or the end of the
  // symbolic links it names.
  TScratchReplacement(String target, String destination, String scratch, const platform::PathFacts& facts)
      : target_(std::move(target)),
        destination_(std::move(destination)),
        scratch_(std::move(scratch)),
        facts_(facts) {}

  // Makes the scratch file, if its name is free. From the create on it is
  // this object's to remove, whatever fails after.
  bool Create(bool* taken) {
    platform::EndsHeld held;
    std::FILE* file = platform::CreateNewFile(scratch_, taken);
    if (file == nullptr) return false;
    made_ = true;
    try {
      stream_ = TCStream::CreateWithCStream(file, TCStream::MODE_WRITE);
      platform::WatchScratchFile(scratch_, file);
    } catch (...) {
      stream_.reset();
      platform::RemoveFile(scratch_);
      made_ = false;
      throw;
    }
    file_ = file;
    return true;
  }

  ~TScratchReplacement() override {
    if (done_ || !made_) return;
    platform::EndsHeld held;
    platform::UnwatchScratchStream();
    stream_.reset();  // what it still buffers is lost with the file
    platform::RemoveFile(scratch_);
    platform::ForgetScratchFile();
  }

  TStream& Stream() override { return *stream_; }

  void Commit() override {
    // Every byte written before the mode is set: a write by an ordinary user
    // after it would clear set-id bits.
    stream_->Flush();
    platform::KeepFacts(file_, scratch_, facts_);
    if (!platform::SyncFile(file_)) throw TStreamWriteException();
    platform::EndsHeld held;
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
  String target_;
  String destination_;
  String scratch_;
  platform::PathFacts facts_;
  std::FILE* file_ = nullptr;  // owned by stream_
  std::unique_ptr<TCStream> stream_;
  bool made_ = false;
  bool done_ = false;
};

}  // namespace

String TReplaceException::ToString() const {
  if (!kept_.empty()) {
    return u"Could not replace " + ShownPath(target_) + u": it is gone, and the new file is " + ShownPath(kept_);
  }
  return u"Could not replace " + ShownPath(target_) + u": it is in use by another program or cannot be replaced";
}

std::unique_ptr<TReplacement> TReplacement::Begin(const String& targetPath, TRefusal* refusal, bool regularOnly) {
  TRefusal ignored;
  TRefusal& why = refusal != nullptr ? *refusal : ignored;
  why = TRefusal();
  why.kind = TRefusal::kCannotWrite;
  // As the opener: "::" names a protocol, and no protocol yields a file.
  if (targetPath.empty() || targetPath.find(u"::") != String::npos) return nullptr;
  const String destination = platform::FollowLinks(WithForwardSlashes(targetPath));
  if (destination.empty()) return nullptr;
  const platform::PathFacts facts = platform::DescribePath(destination);
  if (facts.exists && !facts.regular) {
    if (facts.directory) return nullptr;
    if (regularOnly) {
      why.kind = TRefusal::kNotRegular;
      return nullptr;
    }
    std::unique_ptr<TStream> stream = OpenFileStream(targetPath, 0, 1);
    if (stream == nullptr) return nullptr;
    return std::make_unique<TDirectReplacement>(std::move(stream));
  }
  // A rename would go through over a read-only file.
  if (facts.exists && !platform::CanWriteExisting(destination)) return nullptr;

  const std::uint32_t first = platform::ProcessNumber();
  bool taken = false;
  for (std::uint32_t attempt = 0; attempt < limits::kScratchNames; ++attempt) {
    const String scratch = destination + u".lzhdat-" + DecimalString(first + attempt) + u".tmp";
    auto replacement = std::make_unique<TScratchReplacement>(targetPath, destination, scratch, facts);
    if (replacement->Create(&taken)) return replacement;
    if (!taken) break;
  }
  why.kind = taken ? TRefusal::kNoFreeScratchName : TRefusal::kNoScratchFile;
  why.beside = destination;
  return nullptr;
}

std::int32_t CountFileNames(const String& path) {
  const platform::PathFacts facts = platform::DescribePath(WithForwardSlashes(path));
  return facts.exists ? facts.names : 1;
}

}  // namespace lzhdat
