#include "shell/embedded/percent_decode.h"

#include <gtest/gtest.h>

namespace nalvo::embedded {
namespace {

TEST(PercentDecode, DecodesOnlyWellFormedEscapes) {
  EXPECT_EQ(percent_decode("%41%2d%2D"), "A--");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%G1x"), "%G1x");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  EXPECT_EQ(percent_decode("a+b"), "a+b");
}

}  // namespace
}  // namespace nalvo::embedded
