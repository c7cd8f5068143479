/*
 * Checks the repair of ill-formed UTF-8 and the decoding of percent escapes, mostly at the edges
 * where input is cut short or just out of range.
 */
#include "shell/embedded/utf8.h"

#include <gtest/gtest.h>

namespace nalvo::embedded {
namespace {

TEST(ToValidUtf8, ReplacesEachMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC0\xAF", R + R},                 // overlong lead bytes are never valid
      {"\xE2\x82", R},                     // truncated three-byte sequence: one replacement
      {"\xE2\x82" "A", R + "A"},
      {"\xED\xA0\x80", R + R + R},         // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R}, // above U+10FFFF
      {"\x80", R},
  };
  // For ED A0 80, A0 is not allowed after ED, so ED is replaced alone and the two bytes left are
  // strays: three replacements.
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
}

TEST(PercentDecode, DecodesOnlyWellFormedEscapes) {
  EXPECT_EQ(percent_decode("%41%2d%2D"), "A--");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%G1x"), "%G1x");
  // Built by length, since a literal would end at the null byte.
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  EXPECT_EQ(percent_decode("a+b"), "a+b");
}

}  // namespace
}  // namespace nalvo::embedded
