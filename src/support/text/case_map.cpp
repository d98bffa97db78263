// Letter case by the generated Unicode 5.1.0 tables.
#include "support/text/case_map.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lzhdat {
namespace {

struct CasePair {
  char16_t from;
  char16_t to;
};

#include "case_tables.inc"

// Binary search over pairs sorted by from; at most 10 probes for either table.
template <std::size_t N>
constexpr char16_t Lookup(const CasePair (&table)[N], char16_t unit) {
  std::size_t low = 0;
  std::size_t high = N;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (table[mid].from == unit) return table[mid].to;
    if (table[mid].from < unit) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return unit;
}

static_assert(sizeof(kLowerCaseTable) / sizeof(CasePair) == 957, "lower-case table size");
static_assert(sizeof(kUpperCaseTable) / sizeof(CasePair) == 965, "upper-case table size");
static_assert(kLowerCaseTable[0].from == 0x00C0, "letter test covers what lies below the table");
static_assert(kUpperCaseTable[0].from == 0x00B5, "letter test covers what lies below the table");

constexpr char16_t LowerOf(char16_t unit) {
  if (unit < 0x00C0) {
    return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 32) : unit;
  }
  return Lookup(kLowerCaseTable, unit);
}

// The units below 0x100, every name's bytes, each with one look-up.
struct Latin1Lower {
  char16_t units[0x100] = {};
};

constexpr Latin1Lower MakeLatin1Lower() {
  Latin1Lower table;
  for (std::size_t u = 0; u < 0x100; ++u) table.units[u] = LowerOf(static_cast<char16_t>(u));
  return table;
}

constexpr Latin1Lower kLatin1Lower = MakeLatin1Lower();

template <char16_t (*Map)(char16_t)>
String MapUnits(const String& text) {
  String result(text);
  for (char16_t& unit : result) unit = Map(unit);
  return result;
}

}  // namespace

char16_t LowerCaseUnit(char16_t unit) { return LowerOf(unit); }

char16_t UpperCaseUnit(char16_t unit) {
  if (unit < 0x00B5) {
    return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 32) : unit;
  }
  return Lookup(kUpperCaseTable, unit);
}

String ToLowerCase(const String& text) {
  String result(text);
  LowerCaseInPlace(result);
  return result;
}

void LowerCaseInPlace(String& text) {
  const std::size_t n = text.size();
  char16_t* units = &text[0];
  // Names are mostly ASCII: four units at a time while they are, each lane's
  // A to Z found by the top bit of two sums that never carry out of it.
  constexpr std::uint64_t kHigh = 0xFF80FF80FF80FF80u;   // set in a unit of 0x80 or more
  constexpr std::uint64_t kFromA = 0x003F003F003F003Fu;  // 0x80 - 'A': top bit from 'A' on
  constexpr std::uint64_t kPastZ = 0x0025002500250025u;  // 0x80 - 'Z' - 1: top bit past 'Z'
  constexpr std::uint64_t kTop = 0x0080008000800080u;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint64_t four;
    std::memcpy(&four, units + i, sizeof four);
    if ((four & kHigh) != 0) break;
    const std::uint64_t upper = (four + kFromA) & ~(four + kPastZ) & kTop;
    four += upper >> 2;  // 0x80 >> 2 is 32, from 'A' to 'a'
    std::memcpy(units + i, &four, sizeof four);
  }
  for (; i < n; ++i) {
    const char16_t unit = units[i];
    units[i] = unit < 0x100 ? kLatin1Lower.units[unit] : Lookup(kLowerCaseTable, unit);
  }
}
String ToUpperCase(const String& text) { return MapUnits<UpperCaseUnit>(text); }

}  // namespace lzhdat
