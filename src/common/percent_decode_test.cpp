#include "common/percent_decode.h"

#include <gtest/gtest.h>

namespace nalvo {
namespace {

TEST(PercentDecode, DecodesOnlyWellFormedEscapes) {
  EXPECT_EQ(percent_decode("%41%2d%2D"), "A--");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%G1x"), "%G1x");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  EXPECT_EQ(percent_decode("a+b"), "a+b");
}

// A form's "+" is a space, an escaped one ("%2B") stays a plus, and a "+"
// never joins an escape.
TEST(PercentDecode, FormQueriesReadPlusAsSpace) {
  EXPECT_EQ(percent_decode("a+b%2Bc++", Plus::Space), "a b+c  ");
  EXPECT_EQ(percent_decode("%+41", Plus::Space), "% 41");
  EXPECT_EQ(percent_decode("%e4%B8%ad", Plus::Space), "\xe4\xb8\xad");
}

}  // namespace
}  // namespace nalvo
