/*
 * Checks Base64 encoding and decoding against fixed pairs, streamed pieces against the whole text,
 * and the refusal of malformed input.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace nalvo {
namespace {

// The zero bytes need an explicit length: built from a plain literal, the string would end at the
// first one.
const std::pair<std::string, std::string> kVectors[] = {
    {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
    {std::string("\xfb\xff\xbf", 3), "+/+/"},     {std::string("\0\0", 2), "AAA="},
};

TEST(Base64, Rfc4648VectorsBothWays) {
  for (const auto& [bytes, text] : kVectors) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
}

// The screenshot's text comes in the PNG writer's pieces: any cut gives the
// same text as the whole.
TEST(Base64, PiecesGiveTheTextOfTheWhole) {
  std::string bytes;
  // 131 is odd, so the bytes run through all 256 values before repeating.
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 131) & 0xFF);
  const std::string whole = base64_encode(bytes);
  // 1 and 2 fill the carry bit by bit; 3072 is exactly one block of 1024 groups, while 3071 leaves
  // 2 bytes carried into the next write.
  for (std::size_t piece : {1u, 2u, 4u, 5u, 3071u, 3072u, 4999u}) {
    std::string out = "data:,";
    Base64Appender appender(out);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      appender.write(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, std::min(piece, bytes.size() - at));
    appender.finish();
    EXPECT_EQ(out, "data:," + whole) << piece;
  }
  EXPECT_EQ(base64_decode(whole), bytes);
}

TEST(Base64, RefusesTextThatIsNotPaddedStandardBase64) {
  // Among these are padding before the last group, the `-_` alphabet and white space.
  for (const char* bad : {"Zg", "Zg=", "Zg=a", "Z===", "Zg==Zg==", "Zm9v-_8=", "Zm 9v", "Zm9v\n", "====", "Zm8=Zm9v"})
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace nalvo
