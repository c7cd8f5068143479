/*
 * Takes the library's dump as the reference and compares CompactJsonWriter's output with it. Fixed
 * values cover chosen edge cases, random_value() builds nested documents from a seeded generator,
 * and a last test cuts one document at several limits. Text is compared rather than values, since
 * a NaN never equals itself but its text does.
 */
#include "common/json/writer.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

using Json = nlohmann::json;

// The replace handler is needed because the default one throws on bytes that are not UTF-8, which
// the tests feed in on purpose.
std::string library_dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Wraps from the inside out, even steps in an array and odd ones in an object: nested(2) is
// {"k":["core",0]}.
Json nested(int depth) {
  Json v = "core";
  for (int k = 0; k < depth; ++k) v = k % 2 ? Json{{"k", std::move(v)}} : Json::array({std::move(v), k});
  return v;
}

// A random document from pieces that need care: escapes, bad bytes, numbers
// of every kind.
Json random_value(std::mt19937& rng, int depth) {
  static const char* pieces[] = {"a", "\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xff", "\xe2\x82",
                                 "\xf0\x9f\x98\x80", " ", "/", "\t", "\xe2\x80\xa8", "\xed\xa0\x80", "\xc0\xaf"};
  auto text = [&] {
    std::string s;
    for (int n = static_cast<int>(rng() % 8); n > 0; --n) s += pieces[rng() % std::size(pieces)];
    return s;
  };
  // Past depth 4 only the five scalar cases can be drawn, so the recursion ends.
  switch (rng() % (depth > 4 ? 5 : 7)) {
    case 0: return rng() % 3 ? Json(nullptr) : Json(rng() % 2 == 0);
    case 1: return text();
    case 2: return std::ldexp(static_cast<double>(rng()) - 2147483648.0, static_cast<int>(rng() % 200) - 100);
    case 3: return static_cast<std::int64_t>(rng()) - static_cast<std::int64_t>(rng()) * 4096;
    // A 32-bit draw shifted by at most 32 still fits 64 bits, and can exceed the int64 maximum.
    case 4: return static_cast<std::uint64_t>(rng()) << (rng() % 33);
    case 5: {
      Json a = Json::array();
      for (int n = static_cast<int>(rng() % 4); n > 0; --n) a.push_back(random_value(rng, depth + 1));
      return a;
    }
    default: {
      Json o = Json::object();
      for (int n = static_cast<int>(rng() % 4); n > 0; --n) o[text()] = random_value(rng, depth + 1);
      return o;
    }
  }
}

// Every kind of value and every byte a string must escape, including bad
// UTF-8 (replaced as the library does it): the same text as the library's.
TEST(CompactJson, WritesWhatTheLibraryWrites) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::vector<Json> values = {
      nullptr, true, false, 0, -0.0, 0.1, 1e300, -1.5e-300, 1797418535845.125, 2.0, 3.0e15,
      std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(),
      std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
      "", controls, "q\" b\\ / \x7f \xc3\xa9 \xf0\x9f\x98\x80", std::string("nul\0in", 6),
      "bad \xff\xfe end", "cut \xe2\x82", "\xed\xa0\x80 surrogate bytes", "overlong \xc0\xaf \xe0\x80\xaf",
      "\xf4\x90\x80\x80 past U+10FFFF", "line \xe2\x80\xa8 and paragraph \xe2\x80\xa9 separators", "\x80", "\xc3",
      1e308, -1e-308, 5e-324, -0, 9007199254740993.0,
      Json::object(), Json::array(), Json::array({Json::object(), Json::array(), 1}),
      {{"k\"ey\n", {{"z", 1}, {"a", Json::array({"x", nullptr})}}}, {"", 2}, {"\xc3\xa9", "v"}},
      Json::binary({1, 2, 3}, 7), nested(127), nested(128), nested(129),
  };
  for (const auto& v : values) {
    // The prefix shows that text is appended and what the buffer held stays.
    std::string out = "pre";
    append_compact_json(out, v);
    EXPECT_EQ(out, "pre" + library_dump(v)) << library_dump(v);
  }
}

TEST(CompactJson, RandomDocumentsAsTheLibraryWritesThem) {
  std::mt19937 rng(20261216);
  for (int n = 0; n < 20000; ++n) {
    Json v = random_value(rng, 0);
    std::string out;
    append_compact_json(out, v);
    ASSERT_EQ(out, library_dump(v)) << n;
  }
}

// With a limit the beginning is kept and everything counted.
TEST(CompactJson, ALimitKeepsTheBeginningAndCountsTheWhole) {
  // Keys are sorted, so "n" comes first and 21 bytes precede the x's: limit 305 keeps 284 of them,
  // and 310 also ends inside that run.
  const Json v = {{"text", std::string(300, 'x') + "\n\"" + std::string(300, 'y')}, {"n", Json::array({1, 2.5})}};
  const std::string whole = library_dump(v);
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{305}, std::size_t{310}, whole.size(),
                            whole.size() + 10}) {
    std::string out;
    CompactJsonWriter w(out, limit);
    w.write(v);
    // substr clips its count to the text, so the limit past the end expects the whole.
    EXPECT_EQ(out, whole.substr(0, limit)) << limit;
    EXPECT_EQ(w.total(), whole.size()) << limit;
  }
}

}  // namespace
}  // namespace nalvo
