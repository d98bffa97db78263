// String comparison, the byte <-> text rule, and decimal numbers as text.
#include "support/text/string.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace lzhdat {
namespace {

// A header's names and ids are turned between bytes and units four at a time
// in a 64-bit word, each unit a 16-bit lane of it; the lanes stand in the
// word's byte order, which only a little-endian one has as below.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kFourAtATime = true;
#else
constexpr bool kFourAtATime = false;
#endif
constexpr std::uint64_t kLaneLowBytes = 0x00FF00FF00FF00FFu;

}  // namespace

std::int32_t CompareStrings(const String& left, const String& right) {
  const std::size_t n = left.size() < right.size() ? left.size() : right.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (left[i] != right[i]) {
      return static_cast<std::int32_t>(left[i]) - static_cast<std::int32_t>(right[i]);
    }
  }
  return static_cast<std::int32_t>(left.size()) - static_cast<std::int32_t>(right.size());
}

String StringFromBytes(const std::uint8_t* bytes, std::int32_t count) {
  if (count <= 0) return String();
  return String(bytes, bytes + count);
}

// Kept out of AssignFromBytes, which a record read member after member calls
// with a text of the right length already.
[[gnu::noinline]] void ResizeText(String& text, std::size_t n) { text.resize(n); }

void AssignFromBytes(String& text, const std::uint8_t* bytes, std::int32_t count) {
  const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
  if (text.size() != n) ResizeText(text, n);
  char16_t* units = &text[0];
  std::size_t i = 0;
  if (kFourAtATime) {
    for (; i + 4 <= n; i += 4) {
      std::uint32_t four;
      std::memcpy(&four, bytes + i, sizeof four);
      std::uint64_t lanes = four;
      lanes = (lanes | (lanes << 16)) & 0x0000FFFF0000FFFFu;
      lanes = (lanes | (lanes << 8)) & kLaneLowBytes;
      std::memcpy(units + i, &lanes, sizeof lanes);
    }
  }
  for (; i < n; ++i) units[i] = bytes[i];
}

std::uint8_t* PutLowBytes(std::uint8_t* out, const String& text) {
  const std::size_t n = text.size();
  const char16_t* units = text.data();
  std::size_t i = 0;
  if (kFourAtATime) {
    for (; i + 4 <= n; i += 4) {
      std::uint64_t lanes;
      std::memcpy(&lanes, units + i, sizeof lanes);
      lanes &= kLaneLowBytes;
      lanes = (lanes | (lanes >> 8)) & 0x0000FFFF0000FFFFu;
      const auto four = static_cast<std::uint32_t>(lanes | (lanes >> 16));
      std::memcpy(out + i, &four, sizeof four);
    }
  }
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(units[i]);
  return out + n;
}

std::uint32_t LowByteSum(const String& text) {
  const std::size_t n = text.size();
  const char16_t* units = text.data();
  std::uint32_t sum = 0;
  std::size_t i = 0;
  // Four lanes of sums, each adding at most 255 a word: 256 words cannot
  // carry one lane into the next, and no header holds more.
  if (n <= 4 * 256) {
    std::uint64_t lanes = 0;
    for (; i + 4 <= n; i += 4) {
      std::uint64_t four;
      std::memcpy(&four, units + i, sizeof four);
      lanes += four & kLaneLowBytes;
    }
    sum = static_cast<std::uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) +
                                     (lanes >> 48));
  }
  for (; i < n; ++i) sum += units[i] & 0xFFu;
  return sum;
}

String StringFromCString(const char* bytes) {
  if (bytes == nullptr) return String();
  const auto* first = reinterpret_cast<const std::uint8_t*>(bytes);
  return String(first, first + std::strlen(bytes));
}

std::string StringToBytes(const String& text) {
  std::string bytes(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    bytes[i] = static_cast<char>(static_cast<std::uint8_t>(text[i] & 0xFFu));
  }
  return bytes;
}

String DecimalString(std::int64_t value) { return StringFromCString(std::to_string(value).c_str()); }

String WithForwardSlashes(const String& path) {
  String result(path);
  std::replace(result.begin(), result.end(), u'\\', u'/');
  return result;
}

}  // namespace lzhdat
