/*
 * Checks zero_padded on numbers shorter and longer than the width; -123456 has seven characters,
 * so width 6 adds nothing.
 */
#include "base/padding.h"

#include <gtest/gtest.h>

namespace ovaro::base {
namespace {

TEST(ZeroPadded, SignCountsTowardTheWidthAndLongNumbersStayWhole) {
  EXPECT_EQ(zero_padded(0, 6), "000000");
  EXPECT_EQ(zero_padded(-5, 6), "-00005");
  EXPECT_EQ(zero_padded(1234567, 6), "1234567");
  EXPECT_EQ(zero_padded(-123456, 6), "-123456");
  EXPECT_EQ(zero_padded(42, 4), "0042");
}

}  // namespace
}  // namespace ovaro::base
