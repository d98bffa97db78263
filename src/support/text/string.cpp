// String comparison, the byte <-> text rule, and decimal numbers as text.
#include "support/text/string.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace lzhdat {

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

void AssignFromBytes(String& text, const std::uint8_t* bytes, std::int32_t count) {
  const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
  text.resize(n);
  char16_t* units = &text[0];
  for (std::size_t i = 0; i < n; ++i) units[i] = bytes[i];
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
