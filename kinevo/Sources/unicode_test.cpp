/*
 * Compares the text services with literal byte strings, so the expected results don't depend on
 * the encoding of the source. The cases concentrate on boundaries: ill-formed sequences, mappings
 * that change length, and characters that only look like white space.
 */
#include "unicode.h"

#include <gtest/gtest.h>

namespace kinevo::unicode {
namespace {

TEST(KinevoUnicode, IllFormedBytesBecomeReplacementCharacters) {
  // Some literals are split because a hex escape takes in every hex digit after it, so "\xFF"
  // followed directly by b would be read as one escape.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                 // cut short
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(decode_utf8_lossy(in), out);
    // Decoding changes a text exactly when it is ill-formed, so comparing input and output gives
    // the expected validity.
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(KinevoUnicode, LowerCasingIsFullAndLocaleFree) {
  EXPECT_EQ(lowercase("ABC Key"), "abc key");
  EXPECT_EQ(lowercase("\xC3\x84\xCE\xA3" "A"), "\xC3\xA4\xCF\x83" "a");  // Ä Σ, not word-final
  EXPECT_EQ(lowercase("I"), "i");                               // no Turkish dotless i
  EXPECT_EQ(lowercase("\xC4\xB0"), "i\xCC\x87");                 // İ: full mapping, two code points
}

TEST(KinevoUnicode, TrimRemovesWhiteSpaceAtTheEndsOnly) {
  EXPECT_EQ(trim_white_space(" \t\r\n\xC2\x85\xE3\x80\x80 a  b \xE2\x80\xA8\n"), "a  b");
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_EQ(trim_white_space("x\xE2\x80\x8B"), "x\xE2\x80\x8B");  // zero-width space is not White_Space
}

TEST(KinevoUnicode, ContainmentIsCanonical) {
  // Tried in both directions, because either side may be the decomposed one.
  EXPECT_TRUE(contains_canonical("caf\xC3\xA9 notes", "cafe\xCC\x81"));
  EXPECT_TRUE(contains_canonical("cafe\xCC\x81", "caf\xC3\xA9"));
  EXPECT_FALSE(contains_canonical("anything", ""));
  EXPECT_FALSE(contains_canonical("safari", "safarix"));
}

}  // namespace
}  // namespace kinevo::unicode
