// A level-1 base header read on its own, as the level-1 reader starts: for
// the tests of the record and of the chain walks, which the passes reach only
// through TMemberReader.
#pragma once

#include <memory>

#include "convert/level1_header.h"
#include "convert/member_reader.h"
#include "support/stream/stream.h"

namespace lzhdat {
namespace test {

// Null at the end marker; a header of any other level raises
// TUnsupportedLevelException before more than its first 22 bytes are read.
// The stream is left just past the base header.
inline std::unique_ptr<TLevel1Header> ReadLevel1FromStream(TStream& stream) {
  THeaderStart start;
  if (!ReadHeaderStart(stream, false, start)) return nullptr;
  if (start.Level() != 1) throw TUnsupportedLevelException(start.Level());
  auto header = std::make_unique<TLevel1Header>();
  ReadLevel1Header(stream, start, *header);
  return header;
}

}  // namespace test
}  // namespace lzhdat
