// Replacing a file in one step: the new bytes go into a scratch file beside
// the target, which takes the target's place only once it is complete, so the
// target's name always holds either the old file or the whole new one.
//
// On Linux the scratch file has no name until it is complete (O_TMPFILE), so
// that no end of any kind can leave it behind; it is then named
// ".lzhdat-<pid>-<n>.tmp" in the target's folder and renamed over the
// target. Where the file system has no unnamed files (FAT, FUSE, NFS), and on
// Windows, it is made under that name at once; on Windows it is marked for
// deletion until just before the replace step. The name is short whatever the
// target's, so any name the file system takes can be replaced.
#pragma once

#include <cstdint>
#include <memory>

#include "support/stream/stream.h"
#include "support/text/exception.h"
#include "support/text/string.h"

namespace lzhdat {

// The target could not be put in place (another program holds it open, or
// the system refused the rename); the target is unchanged. kept names the
// complete new file where it had to stay under its scratch name.
class TReplaceException final : public TException {
 public:
  explicit TReplaceException(String target, String kept = String())
      : target_(std::move(target)), kept_(std::move(kept)) {}
  String ToString() const override;

 private:
  String target_;
  String kept_;
};

// Why Begin gave no replacement.
struct TRefusal {
  enum Kind {
    kCannotWrite,    // a read-only file, a directory, a name no file can have
    kNoScratchFile,      // the target could be written, but its folder takes no new file
    kNoFreeScratchName,  // every scratch name tried is taken
    kNotRegular,         // no regular file, and only one may be replaced
  };
  Kind kind = kCannotWrite;
  String beside;  // for the scratch kinds: the file the scratch file was to stand beside
};

// What Begin may replace: any target (a FIFO or a device is written as it
// stands), or only a regular file, which is never written while it is read.
enum class TTargetKind { kAny, kRegularOnly };

class TReplacement {
 public:
  // Null when the target cannot be written: an existing read-only file, a
  // directory, a folder where no file can be created; nothing is changed then,
  // and refusal (when given) says why. A target that is no regular file (a
  // FIFO, a device) is written directly, or refused with kRegularOnly. A
  // symbolic link stays a link: the file at its end is replaced. An existing
  // target's permission bits (attributes on Windows) are kept where its file
  // system can hold them.
  static std::unique_ptr<TReplacement> Begin(const String& targetPath, TRefusal* refusal = nullptr,
                                             TTargetKind kind = TTargetKind::kAny);

  TReplacement(const TReplacement&) = delete;
  TReplacement& operator=(const TReplacement&) = delete;
  // Without Commit the scratch file is removed and the target stays as it was.
  virtual ~TReplacement() = default;

  // Where the new bytes go, sequentially from its start.
  virtual TStream& Stream() = 0;

  // Flushes the bytes to the disk, closes them and puts them in the target's
  // place. A failed write raises TStreamWriteException, a refused replace
  // TReplaceException; either way the scratch file is gone.
  virtual void Commit() = 0;

 protected:
  TReplacement() = default;
};

// The number of names (hard links) of an existing file; 1 for a file that
// does not exist or whose count the system does not tell.
std::int32_t CountFileNames(const String& path);

}  // namespace lzhdat
