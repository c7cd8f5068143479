#include "common/json/fast_reader.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json/outside.h"

namespace nalvo {
namespace {

using Json = nlohmann::json;

// Equal values with equal kinds all the way down (1 and 1.0, or 1 and -0,
// differ here), and doubles to the bit.
bool same(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (i.key() != j.key() || !same(*i, *j)) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
      if (!same(a[k], b[k])) return false;
    return true;
  }
  if (a.is_number_float()) {
    double x = a.get<double>(), y = b.get<double>();
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  return a == b;
}

// Each text read both ways: the same value, or nothing from both.
TEST(LineJson, ReadsWhatTheSharedReaderReadsAndRefusesWhatItRefuses) {
  const std::string deep_ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const std::string deep_bad = "{\"a\":" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}";
  const std::vector<std::string> texts = {
      // values and layout
      R"({"event":"token","data":{"text":"hi","i":3,"t":1797418535845.125}})", " \t\r\n[1 , 2]\n ", "{}", "[]",
      "\"s\"", "true", "false", "null", "\xEF\xBB\xBF{\"bom\":1}", R"({"a":1,"a":{"b":2}})", R"({"a":[],"b":{}})",
      // numbers
      "0", "-0", "-0.0", "0.1", "1e5", "1E+5", "1.5e-300", "4.9e-324", "1e-400", "-1e-400", "1e400", "-1e400",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "123456789012345678901234567890", "01", "1.", ".5", "+1", "-", "1e", "1e+", "--1", "0x10", "1.0",
      // strings
      R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\u20AC\uD83D\uDE00\u0000")", R"("\ud800")", R"("\udc00")",
      R"("\ud800\u0041")", R"("\ud800x")", R"("\u12")", R"("\x")", "\"tab\there\"", "\"nl\nhere\"", "\"\xc3\xa9\"",
      "\"bad \xff\"", "\"cut \xe2\x82\"", "\"open", "\"ends in \\", "\"\x7f\"",
      // not one value
      "", "   ", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "[1] [2]", "tru", "nulll", "{\"a\":1}}", "[", "\xEF\xBB",
      "\f[1]", "[1]\f", deep_ok, deep_bad};
  for (const auto& t : texts) {
    auto want = parse_outside_json(t);
    auto got = parse_line_json(t);
    ASSERT_EQ(bool(got), bool(want)) << t.substr(0, 60);
    if (want) {
      EXPECT_TRUE(same(*got, *want)) << t.substr(0, 60) << " gave " << got->dump();
    }
  }
  EXPECT_TRUE(parse_line_json(deep_ok));
  EXPECT_FALSE(parse_line_json(deep_bad));
}

// Random texts from pieces that make JSON, nearly JSON and not JSON, some
// inside a valid frame: the same verdict and value both ways.
TEST(LineJson, RandomTextsReadAsTheSharedReaderReadsThem) {
  static const char* pieces[] = {
      "{", "}", "[", "]", ",", ":", "\"", "\"a\"", "\"k\":", " ", "\t", "\n", "\r", "\f", "0", "-", "1", "9", ".", "e",
      "E", "+", "-0", "1e400", "1e-400", "-1e-400", "18446744073709551616", "-9223372036854775809", "0.1", "1.5e300",
      "true", "false", "null", "tru", "\\", "\\u", "\\ud83d", "\\ude00", "\\u00e9", "\\uD83D\\uDE00", "\\n", "\\/",
      "\\x", "\x01", "\xc3\xa9", "\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x80\xa8", "\xef\xbb\xbf", "\"\\ud800\"",
      "\"\\u0000\"", "01", "1.", "[1,]", "{\"a\":1,\"a\":2}", "4.9e-324", "123456789012345678901234567890"};
  std::mt19937 rng(20261216);
  int valid = 0;
  for (int n = 0; n < 100000; ++n) {
    std::string t;
    for (int k = 1 + static_cast<int>(rng() % 10); k > 0; --k) t += pieces[rng() % std::size(pieces)];
    if (rng() % 3 == 0) t = "{\"x\":[" + t + "]}";
    auto want = parse_outside_json(t);
    auto got = parse_line_json(t);
    ASSERT_EQ(bool(got), bool(want)) << t;
    if (want) {
      ++valid;
      ASSERT_TRUE(same(*got, *want)) << t;
    }
  }
  EXPECT_GT(valid, 1000);  // the pieces make enough valid texts to compare values
}

// A long text comes back whole; a line nested far past the limit is refused
// without a walk as deep as its nesting.
TEST(LineJson, LongAndDeepLines) {
  std::string text(1 << 20, 'x');
  text[500] = '\n';
  auto v = parse_line_json(Json{{"text", text}}.dump());
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["text"], text);
  EXPECT_FALSE(parse_line_json(std::string(100000, '[') + std::string(100000, ']')));
}

}  // namespace
}  // namespace nalvo
