// How a decoder stops at damage: one throw, caught by Decode alone, so that
// every check can sit where the bytes are read.
#pragma once

namespace lzhdat {
namespace codec {

struct TDamage {
  const char* reason;
};

[[noreturn]] inline void Damaged(const char* reason) { throw TDamage{reason}; }

}  // namespace codec
}  // namespace lzhdat
