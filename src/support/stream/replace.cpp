// TReplacement: a file replaced through a scratch file beside it, or a FIFO or
// device written as it stands.
#include "support/stream/replace.h"

#include <cstdio>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace lzhdat {
namespace {

// Names tried for the scratch file before the folder counts as unwritable.
constexpr std::uint32_t kScratchNames = 100;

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
  TScratchReplacement(String target, String destination, String scratch, std::FILE* file,
                      const platform::PathFacts& facts)
      : target_(std::move(target)),
        destination_(std::move(destination)),
        scratch_(std::move(scratch)),
        facts_(facts),
        file_(file) {
    platform::WatchScratchFile(scratch_, file_);
    stream_ = TCStream::CreateWithCStream(file_, TCStream::MODE_WRITE);
  }

  ~TScratchReplacement() override {
    if (done_) return;
    stream_.reset();  // what it still buffers is lost with the file
    platform::RemoveFile(scratch_);
    platform::ForgetScratchFile();
  }

  TStream& Stream() override { return *stream_; }

  void Commit() override {
    if (!platform::KeepFacts(file_, scratch_, facts_)) throw TReplaceException(target_);
    if (!platform::SyncFile(file_)) throw TStreamWriteException();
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
  std::FILE* file_;  // owned by stream_
  std::unique_ptr<TCStream> stream_;
  bool done_ = false;
};

}  // namespace

String TReplaceException::ToString() const {
  if (!kept_.empty()) {
    return u"Could not replace \"" + target_ + u"\": it is gone, and the new file is \"" + kept_ + u"\"";
  }
  return u"Could not replace \"" + target_ + u"\": it is in use by another program or cannot be replaced";
}

std::unique_ptr<TReplacement> TReplacement::Begin(const String& targetPath) {
  // As the opener: "::" names a protocol, and no protocol yields a file.
  if (targetPath.empty() || targetPath.find(u"::") != String::npos) return nullptr;
  const String destination = platform::FollowLinks(WithForwardSlashes(targetPath));
  if (destination.empty()) return nullptr;
  const platform::PathFacts facts = platform::DescribePath(destination);
  if (facts.exists && !facts.regular) {
    if (facts.directory) return nullptr;
    std::unique_ptr<TStream> stream = OpenFileStream(targetPath, 0, 1);
    if (stream == nullptr) return nullptr;
    return std::make_unique<TDirectReplacement>(std::move(stream));
  }
  // A rename would go through over a read-only file.
  if (facts.exists && !platform::CanWriteExisting(destination)) return nullptr;

  const std::uint32_t first = platform::ProcessNumber();
  for (std::uint32_t attempt = 0; attempt < kScratchNames; ++attempt) {
    const String scratch = destination + u".lzhdat-" + DecimalString(first + attempt) + u".tmp";
    bool taken = false;
    std::FILE* file = platform::CreateNewFile(scratch, &taken);
    if (file != nullptr) return std::make_unique<TScratchReplacement>(targetPath, destination, scratch, file, facts);
    if (!taken) return nullptr;
  }
  return nullptr;
}

std::int32_t CountFileNames(const String& path) {
  const platform::PathFacts facts = platform::DescribePath(WithForwardSlashes(path));
  return facts.exists ? facts.names : 1;
}

}  // namespace lzhdat
