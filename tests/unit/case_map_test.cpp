#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/text/case_map.h"
#include "support/text/string.h"

namespace lzhdat {
namespace {

String Unit(std::uint32_t u) { return String(1, static_cast<char16_t>(u)); }

struct UnitCase {
  std::uint32_t in;
  std::uint32_t lower;
  std::uint32_t upper;
};

// Simple case mappings of Unicode 5.1.0, stated here by hand from the
// character database of that version rather than from the data file or the
// generator's rules, so that a rule both get wrong still shows: the digraph
// families (upper case gives the title-case letter), pairs that cross ranges,
// letters added in 5.1.0, letters whose mappings came later, and lone
// surrogates.
TEST(CaseMapTest, UnicodeFiveOneFacts) {
  const UnitCase cases[] = {
      {0x0041, 0x0061, 0x0041}, {0x0061, 0x0061, 0x0041}, {0x00C0, 0x00E0, 0x00C0},
      {0x00D7, 0x00D7, 0x00D7}, {0x00DE, 0x00FE, 0x00DE}, {0x00DF, 0x00DF, 0x00DF},
      {0x00B5, 0x00B5, 0x039C}, {0x00F7, 0x00F7, 0x00F7}, {0x00FF, 0x00FF, 0x0178},
      {0x0178, 0x00FF, 0x0178}, {0x0149, 0x0149, 0x0149},
      // DZ with caron, LJ, NJ, DZ: every member upper-cases to the mixed letter.
      {0x01C4, 0x01C6, 0x01C5}, {0x01C5, 0x01C6, 0x01C5}, {0x01C6, 0x01C6, 0x01C5},
      {0x01C7, 0x01C9, 0x01C8}, {0x01C8, 0x01C9, 0x01C8}, {0x01C9, 0x01C9, 0x01C8},
      {0x01CA, 0x01CC, 0x01CB}, {0x01CB, 0x01CC, 0x01CB}, {0x01CC, 0x01CC, 0x01CB},
      {0x01F1, 0x01F3, 0x01F2}, {0x01F2, 0x01F3, 0x01F2}, {0x01F3, 0x01F3, 0x01F2},
      // Greek with prosgegrammeni: title case again.
      {0x1F80, 0x1F80, 0x1F88}, {0x1F88, 0x1F80, 0x1F88},
      {0x1E9E, 0x00DF, 0x1E9E}, {0x0130, 0x0069, 0x0130}, {0x0131, 0x0131, 0x0049},
      {0x212A, 0x006B, 0x212A}, {0x212B, 0x00E5, 0x212B}, {0x2126, 0x03C9, 0x2126},
      {0x017F, 0x017F, 0x0053}, {0x1E9B, 0x1E9B, 0x1E60}, {0x0345, 0x0345, 0x0399},
      {0x03C2, 0x03C2, 0x03A3}, {0x03C3, 0x03C3, 0x03A3}, {0x03A3, 0x03C3, 0x03A3},
      {0x03F4, 0x03B8, 0x03F4}, {0x10A0, 0x2D00, 0x10A0}, {0x2D00, 0x2D00, 0x10A0},
      // New in 5.1.0, with their pairs.
      {0x2C6D, 0x0251, 0x2C6D}, {0x0251, 0x0251, 0x2C6D}, {0x2C6F, 0x0250, 0x2C6F},
      {0xA640, 0xA641, 0xA640}, {0xA722, 0xA723, 0xA722}, {0xA723, 0xA723, 0xA722},
      {0xA77D, 0x1D79, 0xA77D}, {0x1D79, 0x1D79, 0xA77D},
      // Unmapped in 5.1.0, mapped in later versions: U+2C70 and U+0524 (5.2, the
      // first as the capital of U+0252), U+023F and U+0240 (5.2), U+0265 and
      // U+A790 (6.0), U+0266 (7.0), U+13A0 (8.0), U+1C80 (9.0).
      {0x2C70, 0x2C70, 0x2C70}, {0x0524, 0x0524, 0x0524}, {0x0252, 0x0252, 0x0252},
      {0x023F, 0x023F, 0x023F}, {0x0240, 0x0240, 0x0240}, {0x0265, 0x0265, 0x0265},
      {0xA790, 0xA790, 0xA790}, {0x0266, 0x0266, 0x0266}, {0x13A0, 0x13A0, 0x13A0},
      {0x1C80, 0x1C80, 0x1C80},
      {0xD800, 0xD800, 0xD800}, {0xD801, 0xD801, 0xD801}, {0xDBFF, 0xDBFF, 0xDBFF},
      {0xDC00, 0xDC00, 0xDC00}, {0xDFFF, 0xDFFF, 0xDFFF},
      {0xFF21, 0xFF41, 0xFF21}, {0xFF3A, 0xFF5A, 0xFF3A}, {0xFF5A, 0xFF5A, 0xFF3A},
      {0xFFFF, 0xFFFF, 0xFFFF}, {0x0000, 0x0000, 0x0000},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << c.in);
    EXPECT_EQ(ToLowerCase(Unit(c.in)), Unit(c.lower));
    EXPECT_EQ(ToUpperCase(Unit(c.in)), Unit(c.upper));
  }
}

// Every unit a byte can give, by ranges.
TEST(CaseMapTest, ByteRange) {
  struct Range {
    std::uint32_t first;
    std::uint32_t last;
    std::int32_t lower_delta;
    std::int32_t upper_delta;
  };
  const Range ranges[] = {
      {0, 64, 0, 0},       {65, 90, 32, 0},      {91, 96, 0, 0},       {97, 122, 0, -32},
      {123, 180, 0, 0},    {181, 181, 0, 924 - 181}, {182, 191, 0, 0}, {192, 214, 32, 0},
      {215, 215, 0, 0},    {216, 222, 32, 0},    {223, 223, 0, 0},     {224, 246, 0, -32},
      {247, 247, 0, 0},    {248, 254, 0, -32},   {255, 255, 0, 376 - 255},
  };
  std::uint32_t next = 0;
  for (const Range& r : ranges) {
    ASSERT_EQ(r.first, next) << "ranges must cover 0..255 without gaps";
    for (std::uint32_t u = r.first; u <= r.last; ++u) {
      SCOPED_TRACE(testing::Message() << "unit " << u);
      EXPECT_EQ(LowerCaseUnit(static_cast<char16_t>(u)), static_cast<char16_t>(static_cast<std::int32_t>(u) + r.lower_delta));
      EXPECT_EQ(UpperCaseUnit(static_cast<char16_t>(u)), static_cast<char16_t>(static_cast<std::int32_t>(u) + r.upper_delta));
    }
    next = r.last + 1;
  }
  EXPECT_EQ(next, 256u);
}

TEST(CaseMapTest, WholeTextsMapUnitByUnitAndKeepTheirLength) {
  EXPECT_EQ(ToLowerCase(String()), String());
  EXPECT_EQ(ToUpperCase(String()), String());

  const String mixed = {u'D', u'A', u'T', u'\x00C9', u'\x0000', u'\x01C4', u'.', u'L', u'z', u'H', u'\xD801', u'\xDC00'};
  const String lower = {u'd', u'a', u't', u'\x00E9', u'\x0000', u'\x01C6', u'.', u'l', u'z', u'h', u'\xD801', u'\xDC00'};
  const String upper = {u'D', u'A', u'T', u'\x00C9', u'\x0000', u'\x01C5', u'.', u'L', u'Z', u'H', u'\xD801', u'\xDC00'};
  EXPECT_EQ(ToLowerCase(mixed), lower);
  EXPECT_EQ(ToUpperCase(mixed), upper);
  // The operand stays as it was.
  EXPECT_EQ(mixed[0], u'D');

  // A text with no unit from the table on is lowered on a path of its own;
  // it must agree with the units, the last one below the table included.
  String below;
  for (char16_t u = 0; u < 0x00C0; ++u) below += u;
  String expected;
  for (const char16_t u : below) expected += LowerCaseUnit(u);
  EXPECT_EQ(ToLowerCase(below), expected);
  String inPlace = below + u'\x00C0';
  LowerCaseInPlace(inPlace);
  EXPECT_EQ(inPlace, expected + u'\x00E0');
}

// LowerCaseInPlace lowers ASCII four units at a time and the bytes through a
// table of its own: both must agree with LowerCaseUnit, for names as archives
// hold them and for every unit in every place of a word.
TEST(CaseMapTest, LowerCaseInPlaceAgreesWithEveryUnit) {
  auto unitByUnit = [](const String& text) {
    String lower;
    for (const char16_t unit : text) lower += LowerCaseUnit(unit);
    return lower;
  };
  struct Case {
    const char* name;
    String text;
  };
  std::vector<Case> cases = {
      {"ASCII", u"00019998.BIN"},
      {"ASCII letters and their neighbours", u"@AZ[`az{@ABCXYZ[\x7F"},
      {"bytes from 0x80 up", {u'\x80', u'\xC0', u'\xD7', u'\xDE', u'\xDF', u'\xFF', u'M', u'A', u'P'}},
      {"ASCII, then a high byte in the second word", {u'R', u'E', u'A', u'D', u'M', u'\xC9', u'.', u'T', u'X', u'T'}},
      {"Shift-JIS lead bytes", {u'\x81', u'A', u'\x9F', u'Z', u'\xE0', u'\x82', u'\xA0', u'\xEF', u'\xFC', u'Q'}},
      {"a 0 byte", {u'A', u'\0', u'B', u'C', u'D', u'\0', u'E', u'F'}},
      {"units above 0xFF", {u'A', u'B', u'C', u'\x0130', u'\x01C4', u'\xFF21', u'D', u'E'}},
  };
  String longest(255, u'A');
  for (std::size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<char16_t>(u'A' + i % 58);
  cases.push_back({"the longest name", longest});
  String allBytes;
  for (std::uint32_t u = 0; u < 0x100; ++u) allBytes += static_cast<char16_t>(u);
  cases.push_back({"every byte", allBytes});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    String text = c.text;
    LowerCaseInPlace(text);
    EXPECT_EQ(text, unitByUnit(c.text));
  }

  const char16_t fillers[] = {u'A', u'Z', u'a', u'@'};
  for (std::uint32_t u = 0; u < 0x10000; ++u) {
    for (std::size_t place = 0; place < 5; ++place) {
      String text(5, fillers[u % 4]);
      text[place] = static_cast<char16_t>(u);
      const String expected = unitByUnit(text);
      LowerCaseInPlace(text);
      if (text != expected) {
        ADD_FAILURE() << "unit " << u << " in place " << place;
        return;
      }
    }
  }
}

// Every unit against the committed data, read here under the generator's own
// rule: this catches a table that lost, misordered or mis-emitted a pair, or a
// lookup that misses one; a rule both share wrongly is for the facts above.
class CaseDataTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    lower_.assign(0x10000, 0);
    upper_.assign(0x10000, 0);
    for (std::uint32_t u = 0; u < 0x10000; ++u) lower_[u] = upper_[u] = u;
    for (std::uint32_t u = 'A'; u <= 'Z'; ++u) lower_[u] = u + 32;
    for (std::uint32_t u = 'a'; u <= 'z'; ++u) upper_[u] = u - 32;
    lower_pairs_ = upper_pairs_ = 0;

    std::ifstream in(LZHDAT_CASE_DATA);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> fields;
      std::stringstream split(line);
      std::string field;
      while (std::getline(split, field, ';')) fields.push_back(field);
      fields.resize(4);  // trailing empty columns
      const std::uint32_t c = Hex(fields[0]);
      if (c > 0xFFFF) continue;
      if (!fields[2].empty() && c >= 0xC0) {
        const std::uint32_t m = Hex(fields[2]);
        if (m != c && m <= 0xFFFF) {
          lower_[c] = m;
          ++lower_pairs_;
        }
      }
      const std::string& title = fields[3].empty() ? fields[1] : fields[3];
      if (!title.empty() && c >= 0xB5) {
        const std::uint32_t m = Hex(title);
        if (m != c && m <= 0xFFFF) {
          upper_[c] = m;
          ++upper_pairs_;
        }
      }
    }
    loaded_ = true;
  }

  static std::uint32_t Hex(const std::string& text) { return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16)); }

  static bool loaded_;
  static std::vector<std::uint32_t> lower_;
  static std::vector<std::uint32_t> upper_;
  static int lower_pairs_;
  static int upper_pairs_;
};

bool CaseDataTest::loaded_ = false;
std::vector<std::uint32_t> CaseDataTest::lower_;
std::vector<std::uint32_t> CaseDataTest::upper_;
int CaseDataTest::lower_pairs_ = 0;
int CaseDataTest::upper_pairs_ = 0;

TEST_F(CaseDataTest, TableSizesFollowFromTheData) {
  ASSERT_TRUE(loaded_) << "cannot read " << LZHDAT_CASE_DATA;
  EXPECT_EQ(lower_pairs_, 957);
  EXPECT_EQ(upper_pairs_, 965);

  // The program's tables hold exactly that many pairs: one per unit it changes
  // at or above the first table entry.
  int lower_changed = 0;
  int upper_changed = 0;
  for (std::uint32_t u = 0; u < 0x10000; ++u) {
    const auto unit = static_cast<char16_t>(u);
    if (u >= 0xC0 && LowerCaseUnit(unit) != unit) ++lower_changed;
    if (u >= 0xB5 && UpperCaseUnit(unit) != unit) ++upper_changed;
  }
  EXPECT_EQ(lower_changed, 957);
  EXPECT_EQ(upper_changed, 965);
}

TEST_F(CaseDataTest, EveryUnitAgreesWithTheData) {
  ASSERT_TRUE(loaded_) << "cannot read " << LZHDAT_CASE_DATA;
  int mismatches = 0;
  for (std::uint32_t u = 0; u < 0x10000 && mismatches < 20; ++u) {
    const auto unit = static_cast<char16_t>(u);
    if (LowerCaseUnit(unit) != lower_[u]) {
      ++mismatches;
      ADD_FAILURE() << "lower U+" << std::hex << u << " gives " << +LowerCaseUnit(unit) << ", data says "
                    << lower_[u];
    }
    if (UpperCaseUnit(unit) != upper_[u]) {
      ++mismatches;
      ADD_FAILURE() << "upper U+" << std::hex << u << " gives " << +UpperCaseUnit(unit) << ", data says "
                    << upper_[u];
    }
  }
  // The String operations use the same mapping as the single units.
  String all(0x10000, u'\0');
  for (std::uint32_t u = 0; u < 0x10000; ++u) all[u] = static_cast<char16_t>(u);
  const String lower = ToLowerCase(all);
  const String upper = ToUpperCase(all);
  ASSERT_EQ(lower.size(), all.size());
  ASSERT_EQ(upper.size(), all.size());
  for (std::uint32_t u = 0; u < 0x10000; ++u) {
    if (lower[u] != lower_[u] || upper[u] != upper_[u]) {
      ADD_FAILURE() << "text mapping differs at U+" << std::hex << u;
      break;
    }
  }
}

}  // namespace
}  // namespace lzhdat
