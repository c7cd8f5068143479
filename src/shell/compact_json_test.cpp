#include "shell/compact_json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace nalvo::shell {
namespace {

using Json = nlohmann::json;

std::string library_dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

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
      "bad \xff\xfe end", "cut \xe2\x82", "\xed\xa0\x80 surrogate bytes",
      Json::object(), Json::array(), Json::array({Json::object(), Json::array(), 1}),
      {{"k\"ey\n", {{"z", 1}, {"a", Json::array({"x", nullptr})}}}, {"", 2}, {"\xc3\xa9", "v"}},
      Json::binary({1, 2, 3}, 7),
  };
  for (const auto& v : values) {
    std::string out = "pre";
    append_compact_json(out, v);
    EXPECT_EQ(out, "pre" + library_dump(v)) << library_dump(v);
  }
}

// With a limit the beginning is kept and everything counted.
TEST(CompactJson, ALimitKeepsTheBeginningAndCountsTheWhole) {
  const Json v = {{"text", std::string(300, 'x') + "\n\"" + std::string(300, 'y')}, {"n", Json::array({1, 2.5})}};
  const std::string whole = library_dump(v);
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{305}, std::size_t{310}, whole.size(),
                            whole.size() + 10}) {
    std::string out;
    CompactJsonWriter w(out, limit);
    w.write(v);
    EXPECT_EQ(out, whole.substr(0, limit)) << limit;
    EXPECT_EQ(w.total(), whole.size()) << limit;
  }
}

}  // namespace
}  // namespace nalvo::shell
