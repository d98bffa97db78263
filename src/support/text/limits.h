// The limits the tool works within, in one place: the checks use them, and
// so do the messages that name them.
#pragma once

#include <cstdint>
#include <limits>

#include "support/text/string.h"

namespace lzhdat {
namespace limits {

// Positions, sizes and counts are 32-bit signed: no file, and no archive the
// tool writes, reaches 2 GiB.
constexpr std::int64_t kLargestFile = std::numeric_limits<std::int32_t>::max();

// A level-1 base header is at most 255 + 2 bytes, 27 of them besides the name.
constexpr std::int32_t kLongestName = 230;

// The largest extended header a 16-bit size field can announce.
constexpr std::int64_t kLargestExtendedHeader = 65535;

// What a level-3 header becomes is held until it is written: no longer than
// this.
constexpr std::uint32_t kLongestLevel3Header = 1024 * 1024;

// Names tried for a scratch file before its folder counts as taking none.
constexpr std::uint32_t kScratchNames = 100;

// "2 GiB": kLargestFile + 1 in whole GiB, as the messages say it.
inline String LargestFileText() { return DecimalString((kLargestFile + 1) >> 30) + u" GiB"; }

}  // namespace limits
}  // namespace lzhdat
