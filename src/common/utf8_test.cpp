#include "common/utf8.h"

#include <gtest/gtest.h>

namespace nalvo {
namespace {

TEST(Utf8, ChecksAndReplacesEachMaximalSubpart) {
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
      {"\xF0\x9F\x98", R},                 // truncated four-byte sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8, DecodesCodePointsWithTheSameReplacements) {
  struct Case {
    std::string in;
    std::u32string out;
  } cases[] = {
      {"A\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", U"A\u00FC\u20AC\U0001F600"},
      {"\xE2\x82" "A", U"\uFFFDA"},             // one replacement for the truncated sequence
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xC0\xAF\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98", U"\uFFFD"},
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
  };
  for (const auto& c : cases) {
    std::u32string got;
    std::string again;
    for (std::size_t i = 0; i < c.in.size();) {
      char32_t cp = next_code_point(c.in, i);
      got += cp;
      append_utf8(again, cp);
    }
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_EQ(again, to_valid_utf8(c.in)) << c.in;
  }
}

TEST(Utf8, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
  // The whole White_Space class at both ends.
  const std::string all =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83\xE2\x80\x84"
      "\xE2\x80\x85\xE2\x80\x86\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
      "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  struct Case {
    std::string in, out;
  } cases[] = {
      {all + "a b" + all, "a b"},
      {all, ""},
      {"", ""},
      {"\xE3\x80\x80x\xC2\xA0", "x"},
      // Not White_Space: zero-width space, BOM, Mongolian vowel separator, U+001C.
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
      {"\xE1\xA0\x8E" "x\x1C", "\xE1\xA0\x8E" "x\x1C"},
      {" \xFF ", "\xFF"},     // an ill-formed byte is content and stays as it is
      {" \xE2\x80", "\xE2\x80"},  // a cut-off sequence too, even one that begins like U+2000
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace nalvo
