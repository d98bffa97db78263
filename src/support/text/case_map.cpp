// Letter case by the generated Unicode 5.1.0 tables.
#include "support/text/case_map.h"

#include <cstddef>

namespace lzhdat {
namespace {

struct CasePair {
  char16_t from;
  char16_t to;
};

#include "case_tables.inc"

// Binary search over pairs sorted by from; at most 10 probes for either table.
template <std::size_t N>
char16_t Lookup(const CasePair (&table)[N], char16_t unit) {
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

template <char16_t (*Map)(char16_t)>
String MapUnits(const String& text) {
  String result(text);
  for (char16_t& unit : result) unit = Map(unit);
  return result;
}

}  // namespace

char16_t LowerCaseUnit(char16_t unit) {
  if (unit < 0x00C0) {
    return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 32) : unit;
  }
  return Lookup(kLowerCaseTable, unit);
}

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
  // Names are mostly ASCII: below the table only A to Z change, and that
  // test needs no branch per unit.
  char16_t highest = 0;
  for (std::size_t i = 0; i < n; ++i) highest = units[i] > highest ? units[i] : highest;
  if (highest < 0x00C0) {
    for (std::size_t i = 0; i < n; ++i) {
      const char16_t unit = units[i];
      units[i] = static_cast<char16_t>(unit + (static_cast<char16_t>(unit - u'A') < 26 ? 32 : 0));
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) units[i] = LowerCaseUnit(units[i]);
}
String ToUpperCase(const String& text) { return MapUnits<UpperCaseUnit>(text); }

}  // namespace lzhdat
