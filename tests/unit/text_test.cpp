/*
 * Pins down how strings of 16-bit units are compared, turned into bytes and back, and built from
 * numbers and program arguments. Most tests run a table of cases or a small byte array through one
 * function and compare exact results, with a trace naming the failing case in the tables. The
 * conversions are also checked against each other: bytes widened to units must narrow back to the
 * same bytes, and the fast versions must agree with a plain loop. The tests share no state, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/text/arguments.h"
#include "support/text/string.h"

namespace lzhdat {
namespace {

// The exact value is checked, not only its sign: the difference of the first units that differ, so
// 'L' against 'l' gives 0x4C - 0x6C = -32. When one string begins the other, the shorter comes
// first.
TEST(CompareStringsTest, OrdersByFirstDifferingUnitThenLength) {
  struct Case {
    String left;
    String right;
    std::int32_t expected;
  };
  const Case cases[] = {
      {u"abc", u"abd", -1},
      {u"ab", u"abc", -1},
      {u"abc", u"ab", 1},
      {u"", u"", 0},
      {u"-LH5-", u"-lh5-", -32},
      {u"-lh5-", u"-lh5-", 0},
      // Units compare as 0..65535, so a high unit is not negative.
      {String(1, u'\xFFFF'), u"a", 0xFFFF - 0x61},
      {u"a", String(1, u'\xFFFF'), 0x61 - 0xFFFF},
      // A 0 unit is an ordinary unit, not a terminator.
      {String(u"a\0b", 3), String(u"a\0c", 3), -1},
      {String(u"a\0", 2), u"a", 1},
      // The first difference decides, whatever follows.
      {u"b", u"azzz", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "left length " << c.left.size() << ", right length " << c.right.size()
                                    << ", expected " << c.expected);
    EXPECT_EQ(CompareStrings(c.left, c.right), c.expected);
  }
}

TEST(StringFromBytesTest, OneUnitPerByteZeroIncluded) {
  const std::uint8_t bytes[] = {0x41, 0x00, 0xFF};
  const String text = StringFromBytes(bytes, 3);
  ASSERT_EQ(text.size(), 3u);
  EXPECT_EQ(text[0], 0x41);
  EXPECT_EQ(text[1], 0x00);
  EXPECT_EQ(text[2], 0xFF);  // zero-extended, not sign-extended

  const std::string back = StringToBytes(text);
  ASSERT_EQ(back.size(), 3u);
  // The range takes in the byte after the last one, so the terminator is compared too, and the 0
  // in the middle must not cut the text short.
  const std::vector<std::uint8_t> with_terminator(back.c_str(), back.c_str() + back.size() + 1);
  EXPECT_EQ(with_terminator, (std::vector<std::uint8_t>{0x41, 0x00, 0xFF, 0x00}));
}

TEST(StringFromBytesTest, CountZeroGivesEmpty) {
  const std::uint8_t bytes[] = {0x41};
  EXPECT_TRUE(StringFromBytes(bytes, 0).empty());
  // A null pointer is allowed as long as the count is 0.
  EXPECT_TRUE(StringFromBytes(nullptr, 0).empty());
}

TEST(StringFromBytesTest, EveryByteSurvivesTheRoundTrip) {
  std::vector<std::uint8_t> all(256);
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  const String text = StringFromBytes(all.data(), 256);
  ASSERT_EQ(text.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(text[static_cast<std::size_t>(i)], i);
  const std::string back = StringToBytes(text);
  // Copying into std::uint8_t undoes the sign that char may have, so bytes from 0x80 up compare
  // equal.
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), all);
}

TEST(StringToBytesTest, KeepsTheLowEightBits) {
  const String text = {u'\x20AC', u'\x0100', u'\xFF41', u'A'};
  const std::string bytes = StringToBytes(text);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
            (std::vector<std::uint8_t>{0xAC, 0x00, 0x41, 0x41}));
  EXPECT_TRUE(StringToBytes(String()).empty());
  EXPECT_EQ(StringToBytes(String()).c_str()[0], '\0');
}

// AssignFromBytes, PutLowBytes and LowByteSum go four units at a time: each
// against one unit at a time, at lengths around a word, for names and texts
// past the sum's fold.
TEST(LowBytesTest, WordAtATimeAgreesWithUnitAtATime) {
  struct Case {
    const char* name;
    String text;
  };
  std::vector<Case> cases = {
      {"empty", String()},
      {"ASCII", u"00019998.BIN"},
      {"bytes from 0x80 up", {u'\x80', u'\xC0', u'\xDE', u'\xFF', u'\xE9', u'A', u'\x9F'}},
      {"Shift-JIS lead bytes", {u'\x81', u'\x40', u'\x9F', u'\xFC', u'\xE0', u'\x82', u'\xA0', u'\xEF', u'\x5C'}},
      {"a 0 byte", {u'A', u'\0', u'B', u'\0', u'\0'}},
      {"units above 0xFF", {u'\x20AC', u'\x0100', u'\xFF41', u'\xFFFF', u'\x1234', u'\x00FF', u'\xFF00', u'\x8080'}},
  };
  // Lengths below, at and just past multiples of four exercise both the whole words and the one to
  // three units left over.
  for (const std::size_t length : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 255u, 1024u, 1025u, 4099u}) {
    String text(length, u'\0');
    // The product is cut to 16 bits: unit 0 is 0x00FF, unit 1 is 0x3C1E. The low byte steps by
    // 0x1F, which is odd, so 256 units in a row pass through every low byte.
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(i * 0x3B1F + 0xFF);
    cases.push_back({"a pattern of every length", text});
  }
  cases.push_back({"the longest name, every byte high", String(255, u'\xFF')});
  // 1029 units of 0xFF sum to 262395, more than 16 bits hold; the 255 units above reach only
  // 65025.
  cases.push_back({"past the fold, every byte high", String(4 * 256 + 5, u'\xFF')});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", length " << c.text.size());
    std::vector<std::uint8_t> expected;
    std::uint32_t sum = 0;
    for (const char16_t unit : c.text) {
      expected.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      sum += unit & 0xFFu;
    }
    // One byte more than the text needs, set to 0xA5, shows a write past the end.
    std::vector<std::uint8_t> out(c.text.size() + 1, 0xA5);
    EXPECT_EQ(PutLowBytes(out.data(), c.text), out.data() + c.text.size());
    EXPECT_EQ(out.back(), 0xA5);  // nothing past them
    out.pop_back();
    EXPECT_EQ(out, expected);
    EXPECT_EQ(LowByteSum(c.text), sum);

    String back(3, u'x');  // a record's old text, of another length
    // The three old units must go whether the new text is shorter, longer or empty.
    AssignFromBytes(back, expected.data(), static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(back, StringFromBytes(expected.data(), static_cast<std::int32_t>(expected.size())));
    ASSERT_EQ(back.size(), expected.size());
    // Checked against the bytes as well, since a mistake shared with StringFromBytes would pass
    // the comparison above.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(back[i], expected[i]) << "at " << i;
  }
}

TEST(DecimalStringTest, DigitsOfEveryWidthAndSign) {
  struct Case {
    std::int64_t value;
    const char16_t* text;
  };
  // INT64_MIN is the edge case: its magnitude, 9223372036854775808, does not fit in std::int64_t,
  // so simple negation would overflow.
  const Case cases[] = {
      {0, u"0"}, {7, u"7"}, {-1, u"-1"}, {65536, u"65536"}, {4294967295, u"4294967295"},
      {INT64_MIN, u"-9223372036854775808"}, {INT64_MAX, u"9223372036854775807"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(DecimalString(c.value), String(c.text));
  }
}

TEST(ArgumentsFromBytesTest, EachByteBecomesOneUnitUpToTheTerminator) {
  const char program[] = "prog";
  const char accented[] = {'\xE9', 't', '\xE9', '\0'};
  const char empty[] = "";
  const char cut[] = {'a', '\0', 'b', '\0'};  // the platform's item ends at its first 0
  // The count of 5 takes in the null entry, which must still yield an empty string so that later
  // positions would not shift.
  const char* const argv[] = {program, accented, empty, cut, nullptr};
  const std::vector<String> arguments = ArgumentsFromBytes(5, argv);
  ASSERT_EQ(arguments.size(), 5u);
  EXPECT_EQ(arguments[0], u"prog");
  EXPECT_EQ(arguments[1], (String{u'\x00E9', u't', u'\x00E9'}));
  EXPECT_TRUE(arguments[2].empty());
  EXPECT_EQ(arguments[3], u"a");
  EXPECT_TRUE(arguments[4].empty());  // an absent item

  EXPECT_TRUE(ArgumentsFromBytes(0, argv).empty());
}

}  // namespace
}  // namespace lzhdat
