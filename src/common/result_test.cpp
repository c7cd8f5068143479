/*
 * Builds Result<int> and Status from a value, from make_error and by default, then checks ok(),
 * the value and the error text.
 */
#include "common/result.h"

#include <gtest/gtest.h>

namespace nalvo {
namespace {

TEST(Result, CarriesValueOrError) {
  Result<int> good = 5;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  Result<int> bad = make_error("boom: reason");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "boom: reason");
  Status fine;
  EXPECT_TRUE(fine.ok());
  Status failed = make_error("x");
  EXPECT_EQ(failed.error(), "x");
}

}  // namespace
}  // namespace nalvo
