/*
 * Fixes the protocol's observable behaviour with literal inputs: the exact text of the envelopes,
 * what each reader accepts or refuses, the position scale and the saturation limits. The tests
 * share no state and can run in any order. Several readers are driven through a small lambda that
 * parses JSON text, so each number has the type the parser gives it, on which read_integer
 * depends.
 */
#include "protocol/protocol.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace nalvo::protocol {
namespace {

TEST(Envelope, KeysAreWrittenInAscendingOrder) {
  EXPECT_EQ(ok_result().dump(), R"({"ok":true})");
  EXPECT_EQ(error_result("Missing text").dump(), R"({"error":"Missing text","ok":false})");
  // The keys go in unsorted on purpose: the dump must sort the nested object as well as the
  // envelope around it.
  Json data = {{"width", 2}, {"image", "x"}, {"height", 1}};
  EXPECT_EQ(ok_result(data).dump(), R"({"data":{"height":1,"image":"x","width":2},"ok":true})");
}

TEST(Params, NonObjectParamsHaveNoMembers) {
  // The first two values contain the word "text" as an element or as the whole string, which must
  // not be taken for a key.
  for (const Json& params : {Json::array({"text"}), Json("text"), Json(nullptr), Json(5)}) {
    EXPECT_FALSE(read_text(params, "text")) << params;
    EXPECT_FALSE(read_strict_position(params, "position")) << params;
    EXPECT_FALSE(read_lenient_position(params, "position")) << params;
    EXPECT_FALSE(read_integer(params, "amount")) << params;
  }
}

TEST(Params, TextMustBeAString) {
  EXPECT_EQ(read_text(Json{{"text", "hi"}}, "text"), "hi");
  // An empty string is a value that was given, distinct from the nullopt of a missing one.
  EXPECT_EQ(read_text(Json{{"text", ""}}, "text"), "");
  for (const Json& v : {Json(5), Json(true), Json(nullptr), Json::array(), Json::object()})
    EXPECT_FALSE(read_text(Json{{"text", v}}, "text")) << v;
}

TEST(Params, StrictPositionNeedsTwoNumbersAndOnlyNumbers) {
  auto read = [](const char* text) { return read_strict_position(Json{{"p", Json::parse(text)}}, "p"); };
  EXPECT_EQ(read("[0.5, 0.5]"), (std::vector<double>{0.5, 0.5}));
  // Extra numbers are kept by the reader; to_fraction is what ignores them.
  EXPECT_EQ(read("[500, 1, 7]"), (std::vector<double>{500, 1, 7}));
  EXPECT_FALSE(read("[0.5]"));
  EXPECT_FALSE(read(R"(["0.5", "0.5"])"));
  // Two good numbers do not excuse a bad third element.
  EXPECT_FALSE(read("[0.5, 0.5, null]"));
  EXPECT_FALSE(read(R"({"x":1,"y":2})"));
  EXPECT_FALSE(read("\"0.5,0.5\""));
}

TEST(Params, LenientPositionSkipsNonNumbers) {
  auto read = [](const char* text) { return read_lenient_position(Json{{"p", Json::parse(text)}}, "p"); };
  EXPECT_EQ(read(R"([0.2, "a", 0.3])"), (std::vector<double>{0.2, 0.3}));
  EXPECT_EQ(read("[0.5]"), (std::vector<double>{0.5}));
  // An empty array still yields a list, unlike a value that is not an array.
  EXPECT_EQ(read("[]"), (std::vector<double>{}));
  EXPECT_FALSE(read("5"));
}

TEST(Params, IntegerReader) {
  auto read = [](const char* text) { return read_integer(Json{{"a", Json::parse(text)}}, "a"); };
  const auto max = std::numeric_limits<std::int64_t>::max();
  const auto min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(read("-3"), -3);
  // This is 2^32 + 1, which shows that the reader does not narrow to 32 bits.
  EXPECT_EQ(read("4294967297"), 4294967297);
  EXPECT_EQ(read("9223372036854775807"), max);
  EXPECT_EQ(read("-9223372036854775808"), min);
  EXPECT_FALSE(read("9223372036854775808"));      // unsigned beyond int64
  EXPECT_FALSE(read("18446744073709551615"));
  EXPECT_FALSE(read("-9223372036854775809"));     // parsed as a float
  EXPECT_FALSE(read("1e30"));
  EXPECT_FALSE(read("-1e300"));
  EXPECT_FALSE(read("1e3"));                       // whole, but written as a float
  EXPECT_FALSE(read("2.5"));
  EXPECT_FALSE(read("3.0"));
  EXPECT_FALSE(read("\"10\""));
  EXPECT_FALSE(read("true"));
  EXPECT_FALSE(read_integer(Json::object(), "a"));
}

TEST(Position, ScaleRule) {
  struct Case {
    std::vector<double> in;
    double x, y;
  };
  // One coordinate above 1 rescales both, so {500, 0.5} gives y = 0.0005 and {-3, 2} gives -0.003
  // and 0.002. {1, 1} and {-3, -2} have none above 1 and pass through unchanged.
  const Case cases[] = {
      {{500, 500}, 0.5, 0.5},      {{0.5, 0.5}, 0.5, 0.5},   {{1, 1}, 1, 1},
      {{0, 500}, 0, 0.5},          {{500, 0.5}, 0.5, 0.0005}, {{1000, 1000}, 1, 1},
      {{0.5, 0.5, 7}, 0.5, 0.5},   {{-3, 2}, -0.003, 0.002},  {{-3, -2}, -3, -2},
  };
  for (const Case& c : cases) {
    Fraction f = to_fraction(c.in);
    EXPECT_DOUBLE_EQ(f.x, c.x) << c.in[0] << "," << c.in[1];
    EXPECT_DOUBLE_EQ(f.y, c.y) << c.in[0] << "," << c.in[1];
  }
  PixelPoint p = to_pixels({500, 500}, 1920, 1080);
  EXPECT_DOUBLE_EQ(p.x, 960);
  EXPECT_DOUBLE_EQ(p.y, 540);
  // The far edge maps to the full size, one past the last pixel index of 1919 by 1079, since
  // to_pixels does not clamp.
  p = to_pixels({1000, 1000}, 1920, 1080);
  EXPECT_DOUBLE_EQ(p.x, 1920);
  EXPECT_DOUBLE_EQ(p.y, 1080);
}

TEST(Saturate, ThirtyTwoBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(saturate_i32(nan), 0);
  EXPECT_EQ(saturate_i32(1.9), 1);
  EXPECT_EQ(saturate_i32(-1.9), -1);
  EXPECT_EQ(saturate_i32(3e9), 2147483647);
  // The minimum is written as a subtraction because 2147483648 does not fit a 32-bit int.
  EXPECT_EQ(saturate_i32(-3e9), -2147483647 - 1);
  EXPECT_EQ(saturate_i32(inf), 2147483647);
  EXPECT_EQ(saturate_i32(-inf), -2147483647 - 1);
  // The explicit type selects the integer overload. Plain narrowing would wrap 2^32 + 1 to 1, so
  // the expected maximum proves that it saturates.
  EXPECT_EQ(saturate_i32(std::int64_t{4294967297}), 2147483647);
  EXPECT_EQ(saturate_i32(std::int64_t{-4294967297}), -2147483647 - 1);
  EXPECT_EQ(saturate_i32(std::int64_t{-5}), -5);
  EXPECT_EQ(saturate_i64(nan), 0);
  EXPECT_EQ(saturate_i64(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturate_i64(-2.5), -2);
}

}  // namespace
}  // namespace nalvo::protocol
