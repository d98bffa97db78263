#include "support/stream/replace.h"

namespace lzhdat {
namespace {

// Interim form: the target itself is written, as before.
class TDirectReplacement final : public TReplacement {
 public:
  explicit TDirectReplacement(std::unique_ptr<TStream> stream) : stream_(std::move(stream)) {}
  TStream& Stream() override { return *stream_; }
  void Commit() override { stream_->Close(); }

 private:
  std::unique_ptr<TStream> stream_;
};

}  // namespace

String TReplaceException::ToString() const {
  return u"Could not replace \"" + target_ + u"\": it is in use by another program or cannot be replaced";
}

std::unique_ptr<TReplacement> TReplacement::Begin(const String& targetPath) {
  std::unique_ptr<TStream> stream = OpenFileStream(targetPath, 0, 1);
  if (stream == nullptr) return nullptr;
  return std::make_unique<TDirectReplacement>(std::move(stream));
}

std::int32_t CountFileNames(const String&) { return 1; }

}  // namespace lzhdat
