/*
 * Checks the request reader and the response writer through their public functions, without a
 * platform or dispatch. The reading tests go from raw text to typed parameters, covering number
 * boundaries, absent parameters, malformed text and extreme nesting. The writing tests compare
 * whole lines, so key order and spacing are part of what they fix.
 */
#include "types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kinevo {
namespace {

using Json = nlohmann::json;

TEST(KinevoTypes, ParamValuesAreReadAsTheFirstKindThatFits) {
  auto r = ActionRequest::from_json_text(
      R"({"action":"x","requestId":7,"params":{"b":true,"i":1,"f":1.5,"s":"1","n":null,)"
      R"("big":18446744073709551615,"min":-9223372036854775808,"a":[1,[null],{"k":"v"}],"o":{}}})");
  // ASSERT rather than EXPECT, because the next line dereferences the result.
  ASSERT_TRUE(r.ok()) << r.error();
  const Params& p = *r->params;
  EXPECT_EQ(*p.at("b").as<bool>(), true);
  EXPECT_EQ(*p.at("i").as<std::int64_t>(), 1);
  EXPECT_EQ(*p.at("f").as<double>(), 1.5);
  EXPECT_EQ(*p.at("s").as<std::string>(), "1");
  EXPECT_TRUE(p.at("n").is_null());
  EXPECT_EQ(*p.at("big").as<double>(), 18446744073709551615.0);  // beyond 64-bit integers
  // The smallest signed 64-bit value must stay an exact integer, the opposite edge to "big", which
  // has to fall back to double.
  EXPECT_EQ(*p.at("min").as<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  const auto& a = *p.at("a").as<AnyCodable::Array>();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_TRUE(a[1].as<AnyCodable::Array>()->at(0).is_null());
  EXPECT_EQ(*a[2].as<Params>()->at("k").as<std::string>(), "v");
  EXPECT_TRUE(p.at("o").as<Params>()->empty());
  EXPECT_EQ(string_param(r->params, "i"), std::nullopt);  // a handler wanting a string refuses 1
}

TEST(KinevoTypes, ParamsAbsentOrNullReadAsAbsent) {
  // The second text also has blanks around the object, which the reader must accept.
  for (const char* text : {R"({"action":"move"})", R"( {"action":"move","params":null} )"}) {
    auto r = ActionRequest::from_json_text(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(r->action, "move");
    EXPECT_FALSE(r->params.has_value());
  }
}

TEST(KinevoTypes, UnreadableRequestsCarryTheReadersDescription) {
  // Covers empty and blank text, top-level values that are not objects, a missing or wrongly typed
  // "action", wrongly typed "params", trailing text, a number JSON does not allow, and an unclosed
  // object.
  const char* texts[] = {"",
                         "   ",
                         "[1,2]",
                         "42",
                         "null",
                         R"({"params":{}})",
                         R"({"action":null})",
                         R"({"action":5})",
                         R"({"action":"move","params":[]})",
                         R"({"action":"move","params":"x"})",
                         R"({"action":"move"} trailing)",
                         R"({"action":"move","params":{"x":NaN}})",
                         R"({"action":"move")"};
  for (const char* text : texts) {
    auto r = ActionRequest::from_json_text(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_FALSE(r.error().empty());
    // The library's exception tag must have been stripped from the description.
    EXPECT_EQ(r.error().find("[json.exception"), std::string::npos) << r.error();
  }
  EXPECT_EQ(ActionRequest::from_json_text(R"({"action":5})").error(),
            "Expected to decode a string for key \"action\" but found number");
}

TEST(KinevoTypes, DeepNestingIsRefusedBeforeParsing) {
  // The brackets balance, so the text is well-formed JSON and only its depth can cause the
  // refusal.
  std::string deep = R"({"action":"move","params":{"p":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
  auto r = ActionRequest::from_json_text(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The data is nested deeper than 128 levels");
}

TEST(KinevoTypes, ResultsAreWrittenCompactWithSortedKeysAtEveryLevel) {
  EXPECT_EQ(ActionResponse::success().to_line(), R"({"ok":true})");
  EXPECT_EQ(ActionResponse::failure("no \"luck\"").to_line(), R"({"error":"no \"luck\"","ok":false})");
  // Keys are given out of order on purpose, at both levels. The literal "s" relies on the const
  // char* constructor; without it a pointer would convert to bool.
  Params data{{"y", 2}, {"x", 1}, {"nested", Params{{"b", nullptr}, {"a", AnyCodable::Array{1.5, "s", false}}}}};
  EXPECT_EQ(ActionResponse::success(data).to_line(),
            R"({"data":{"nested":{"a":[1.5,"s",false],"b":null},"x":1,"y":2},"ok":true})");
}

TEST(KinevoTypes, AResultThatCantBeWrittenBecomesAnEncodingFailure) {
  // NaN and infinity fail in to_json, so to_line has to take its fallback path.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    Json line = Json::parse(ActionResponse::success({{"v", bad}}).to_line());
    EXPECT_EQ(line["ok"], false);
    // Exactly "error" and "ok": the data that could not be written must not appear.
    EXPECT_EQ(line.size(), 2u);
    // rfind with position 0 matches only at the start, which makes this a prefix check.
    EXPECT_EQ(line["error"].get<std::string>().rfind("Failed to encode response: ", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace kinevo
