#include <gtest/gtest.h>

#include "support/text/string.h"

namespace lzhdat {
namespace {

TEST(CompareStringsTest, DifferenceOfFirstDifferingUnits) {
  EXPECT_EQ(CompareStrings(u"-LH5-", u"-lh5-"), -32);
}

}  // namespace
}  // namespace lzhdat
