/*
 * Checks where the nesting limit for outside JSON falls, and that text far past it is refused
 * without recursion.
 */
#include "common/json/outside.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

std::string nested(int levels, char open, char close) {
  return std::string(levels, open) + std::string(levels, close);
}

TEST(JsonIn, DepthLimitCountsOnlyStructureOutsideStrings) {
  // An object around 128 arrays makes 129 levels, one too many, while brackets inside a string
  // count for nothing. An escaped quote doesn't end the string, so the brackets after it don't
  // count either.
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {nested(kMaxJsonDepth, '[', ']'), true},
      {nested(kMaxJsonDepth + 1, '[', ']'), false},
      {"{\"a\":" + nested(kMaxJsonDepth, '[', ']') + "}", false},
      {"\"" + std::string(10000, '[') + "\"", true},
      {"[\"\\\"[[[[\"]", true},
      {R"({"a":1})", true},
      {"not json", false},
      {"{\"a\":1", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_outside_json(c.text).has_value(), c.accepted) << c.text.substr(0, 80);
}

// A hostile line deep enough to overflow a small stack is refused, not walked.
TEST(JsonIn, HugeNestingIsRefusedOnASmallStackThread) {
  std::string deep = nested(200000, '[', ']');
  bool refused = false;
  // The flag is read only after the join, so the two threads never touch it at once.
  std::thread t([&] { refused = !parse_outside_json(deep).has_value(); });
  t.join();
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace nalvo
