// String: the system's one text type, and the byte <-> text rule.
//
// Each byte becomes one code unit of the same value; each code unit goes out
// as its low 8 bits. No code page is applied in either direction.
#pragma once

#include <cstdint>
#include <string>

namespace lzhdat {

// 16-bit code units, any value including 0, used as an immutable value.
using String = std::u16string;

// The difference of the first differing code units (each 0..65535), or of
// the lengths when one is a prefix of the other; 0 exactly when equal.
std::int32_t CompareStrings(const String& left, const String& right);

// count bytes, 0 bytes included, each becomes one code unit.
String StringFromBytes(const std::uint8_t* bytes, std::int32_t count);

// The same into text, whose room is kept: a record read member after member
// allocates nothing once its strings have grown to fit.
void AssignFromBytes(String& text, const std::uint8_t* bytes, std::int32_t count);

// The low 8 bits of every code unit of text into out, which has room for
// text.size() bytes; returns the pointer past them.
std::uint8_t* PutLowBytes(std::uint8_t* out, const String& text);

// The sum of those bytes, as a header checksum adds them up.
std::uint32_t LowByteSum(const String& text);

// A zero-terminated byte string (the platform's form of an argument);
// null gives the empty String.
String StringFromCString(const char* bytes);

// The low 8 bits of every code unit. The result's c_str() is the byte buffer
// of length + 1 bytes whose last byte is 0.
std::string StringToBytes(const String& text);

// The decimal digits of value, with a leading '-' when it is negative.
String DecimalString(std::int64_t value);

// Every "\" becomes "/": paths are read with "/" and "\" alike, and handed
// to the platform with "/" alone.
String WithForwardSlashes(const String& path);

}  // namespace lzhdat
