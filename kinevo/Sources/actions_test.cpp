/*
 * Runs actions given as JSON and compares both the result and the exact list of recorded platform
 * events, pauses included. The helpers from test_support.h build the requests, the expected
 * results and the expected events; a few local ones add key and scroll events. Expected pixels
 * assume a 1920 by 1080 display unless a test changes the configuration. Refusals are mostly
 * checked twice, by their error text and by an empty event list. Key names are also tested
 * directly through the lookup functions.
 */
#include "actions.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "test_support.h"

namespace kinevo::test {
namespace {

// What a coordinate too large for 64 bits is reported as.
constexpr long kMax = std::numeric_limits<std::int64_t>::max();

// The left click gives its position as fractions and the right click on the 0-1000 scale, and both
// must reach 960, 540. In the expected events 5 is a move, 1 and 2 are left down and up, 3 and 4
// are right down and up, and the last argument is the button, 0 for left and 1 for right.
TEST(KinevoPointer, ClickWarpsMovesPressesAndReleasesWithThreePauses) {
  auto left = run(action("click", {{"position", {0.5, 0.5}}}));
  EXPECT_EQ(left.result, ok_data({{"x", 960}, {"y", 540}}));
  EXPECT_EQ(left.events, (std::vector<Json>{warp(960, 540), sleep_us(50000), mouse(5, 960, 540, 0), sleep_us(50000),
                                            mouse(1, 960, 540, 0), sleep_us(50000), mouse(2, 960, 540, 0)}));

  auto right = run(action("right_click", {{"position", {500, 500}}}));
  EXPECT_EQ(right.result, ok_data({{"x", 960}, {"y", 540}}));
  EXPECT_EQ(right.events, (std::vector<Json>{warp(960, 540), sleep_us(50000), mouse(5, 960, 540, 1), sleep_us(50000),
                                             mouse(3, 960, 540, 1), sleep_us(50000), mouse(4, 960, 540, 1)}));
}

// 0.25 of 1920 is 480 and 0.75 of 1080 is 810. The single expected event also shows that a move
// neither warps nor pauses.
TEST(KinevoPointer, MovePostsOneMovedEventOnly) {
  auto out = run(action("move", {{"position", {0.25, 0.75}}}));
  EXPECT_EQ(out.result, ok_data({{"x", 480}, {"y", 810}}));
  EXPECT_EQ(out.events, (std::vector<Json>{mouse(5, 480, 810, 0)}));
}

// Events and results are held apart because they differ: the event keeps the fraction, the result
// is cut to a whole number and saturated.
TEST(KinevoPointer, PositionsSkipNonNumbersAndUseTheSharedScaleRule) {
  struct Case {
    Json position;
    double x, y;        // the point the events go to
    Json data_x, data_y;  // what the result reports
  };
  // The first three rows drop a string, a null and a boolean, or ignore a third number. In {960,
  // 540}, x is 960 / 1000 * 1920 = 1843.2.
  const Case cases[] = {
      {{0.25, "a", nullptr, 0.75}, 480, 810, 480, 810},
      {{0.1, 0.2, 0.3}, 192, 216, 192, 216},
      {{true, 0.5, 0.5}, 960, 540, 960, 540},
      {{960, 540}, 1843.2, 583.2, 1843, 583},  // integers are numbers on the 0-1000 scale
      {{-0.0005, 0.5}, -0.96, 540, 0, 540},    // truncated toward zero
      {{1e300, 1e300}, 1e300 / 1000 * 1920, 1e300 / 1000 * 1080, kMax, kMax},
      // One coordinate above 1 puts the pair on the 0-1000 scale (shared with
      // the Windows actions), so an edge point stays on the display.
      {{1, 500}, 1.92, 540, 1, 540},
      {{0, 1000}, 0, 1080, 0, 1080},
  };
  for (const Case& c : cases) {
    auto out = run(action("move", {{"position", c.position}}));
    EXPECT_EQ(out.result, ok_data({{"x", c.data_x}, {"y", c.data_y}})) << c.position;
    // Stops the test when the count is wrong, since the next lines index the first event.
    ASSERT_EQ(out.events.size(), 1u);
    // Compared with a tolerance of a few rounding units, as the scaling may not be exact in
    // binary.
    EXPECT_DOUBLE_EQ(out.events[0]["x"].get<double>(), c.x) << c.position;
    EXPECT_DOUBLE_EQ(out.events[0]["y"].get<double>(), c.y) << c.position;
  }
}

// The rows cover a missing member, arrays with fewer than two numbers, and values that are not
// arrays. {true, 0.5} has two elements but only one number.
TEST(KinevoPointer, UnusablePositionsFailAndPostNothing) {
  const Json params[] = {
      Json::object(),
      {{"position", {0.5}}},
      {{"position", Json::array()}},
      {{"position", {true, 0.5}}},
      {{"position", "0.5,0.5"}},
      {{"position", nullptr}},
      {{"position", {{"x", 1}}}},
  };
  for (const char* name : {"click", "right_click", "move"}) {
    for (const Json& p : params) {
      auto out = run(action(name, p));
      EXPECT_EQ(out.result, failure(std::string(name) + ": missing or invalid position")) << p;
      EXPECT_TRUE(out.events.empty());
    }
    // A request without any params gets the same text as one with empty params; scroll and drag
    // tell these two apart.
    auto absent = run(Json{{"action", name}});
    EXPECT_EQ(absent.result, failure(std::string(name) + ": missing or invalid position"));
  }
}

// Half of 3024 by 1964 is 1512, 982, which a built-in 1920 by 1080 would not give.
TEST(KinevoPointer, TheDisplaySizeIsReadForEachConversion) {
  Json config = default_config();
  config["display"] = {{"width", 3024}, {"height", 1964}};
  auto out = run(action("click", {{"position", {0.5, 0.5}}}), config);
  EXPECT_EQ(out.result, ok_data({{"x", 1512}, {"y", 982}}));
}

// The units each key event of a "type" carried, one list per event.
std::vector<std::vector<unsigned>> typed_units(const std::vector<Json>& events, bool down) {
  std::vector<std::vector<unsigned>> out;
  for (const Json& e : events) {
    // These checks run for all the events, whichever direction is asked for, so a stray pause or
    // pointer event among them is noticed too.
    EXPECT_EQ(e["op"], "key");
    EXPECT_EQ(e["code"], 0);
    EXPECT_FALSE(e.contains("flags"));
    if (e["down"] == down) out.push_back(e["unicode"].get<std::vector<unsigned>>());
  }
  return out;
}

// Expected units are UTF-16. The thumbs-up U+1F44D lies above U+FFFF, so it becomes the pair D83D,
// DC4D, and its skin tone adds a second pair to the same event. "\r\n" is one character, while the
// lone "\n" at the end is another.
TEST(KinevoTyping, EachCharacterIsOneDownAndUpCarryingAllItsUnits) {
  struct Case {
    std::string text;
    std::vector<std::vector<unsigned>> units;
  };
  const Case cases[] = {
      {"ab", {{'a'}, {'b'}}},
      {"e\xCC\x81", {{0x65, 0x301}}},                                      // e + combining acute
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {{0xD83D, 0xDC4D, 0xD83C, 0xDFFD}}},  // thumbs-up, skin tone
      {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7x", {{0xD83C, 0xDDEB, 0xD83C, 0xDDF7}, {'x'}}},  // a flag, then x
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",  // family (ZWJ)
       {{0xD83D, 0xDC68, 0x200D, 0xD83D, 0xDC69, 0x200D, 0xD83D, 0xDC67}}},
      {"a\r\nb\n", {{'a'}, {'\r', '\n'}, {'b'}, {'\n'}}},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", {{0x4F60}, {0x597D}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto out = run(action("type", {{"text", c.text}}));
    // The length equals the number of presses: the family emoji has eight units and counts once.
    EXPECT_EQ(out.result, ok_data({{"length", c.units.size()}})) << c.text;
    // Down and up events are compared separately, because the release must carry the same units as
    // the press.
    EXPECT_EQ(typed_units(out.events, true), c.units) << c.text;
    EXPECT_EQ(typed_units(out.events, false), c.units) << c.text;
    // Down and up alternate: each character is released before the next.
    for (std::size_t i = 0; i < out.events.size(); ++i) EXPECT_EQ(out.events[i]["down"], i % 2 == 0);
  }
}

// A number is not turned into text; like null, an array or a missing member it is refused before
// any event.
TEST(KinevoTyping, TextMustBeAString) {
  for (const Json& p : {Json::object(), Json{{"text", 5}}, Json{{"text", nullptr}}, Json{{"text", {"a"}}}}) {
    auto out = run(action("type", p));
    EXPECT_EQ(out.result, failure("type: missing or invalid text")) << p;
    EXPECT_TRUE(out.events.empty());
  }
}

// The names are written out a second time here, so a changed code in the key table must be changed
// in this list as well. The 22 names beyond the 71 codes are the ten digit symbols, the eleven
// second punctuation symbols, and "enter" beside "return".
TEST(KinevoKeys, TheTableHoldsNinetyThreeNamesOnSeventyOneCodes) {
  const std::pair<const char*, int> table[] = {
      {"a", 0}, {"s", 1}, {"d", 2}, {"f", 3}, {"h", 4}, {"g", 5}, {"z", 6}, {"x", 7}, {"c", 8}, {"v", 9},
      {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16}, {"t", 17}, {"o", 31}, {"u", 32},
      {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"k", 40}, {"n", 45}, {"m", 46},
      {"1", 18}, {"!", 18}, {"2", 19}, {"@", 19}, {"3", 20}, {"#", 20}, {"4", 21}, {"$", 21}, {"5", 23},
      {"%", 23}, {"6", 22}, {"^", 22}, {"7", 26}, {"&", 26}, {"8", 28}, {"*", 28}, {"9", 25}, {"(", 25},
      {"0", 29}, {")", 29}, {"-", 27}, {"_", 27}, {"=", 24}, {"+", 24}, {"[", 33}, {"{", 33}, {"]", 30},
      {"}", 30}, {"\\", 42}, {"|", 42}, {";", 41}, {":", 41}, {"'", 39}, {"\"", 39}, {",", 43}, {"<", 43},
      {".", 47}, {">", 47}, {"/", 44}, {"?", 44}, {"`", 50}, {"~", 50},
      {"return", 36}, {"enter", 36}, {"tab", 48}, {"space", 49}, {"backspace", 51}, {"escape", 53},
      {"forwarddelete", 117}, {"home", 115}, {"end", 119}, {"pageup", 116}, {"pagedown", 121}, {"left", 123},
      {"right", 124}, {"down", 125}, {"up", 126}, {"command", 55}, {"shift", 56}, {"capslock", 57},
      {"option", 58}, {"control", 59}, {"f1", 122}, {"f2", 120}, {"f3", 99}, {"f4", 118}, {"f5", 96},
  };
  // A set, so that names sharing a key count once.
  std::set<int> codes;
  for (auto [name, code] : table) {
    EXPECT_EQ(keyNameToCode(name), std::optional<std::uint16_t>(code)) << name;
    codes.insert(code);
  }
  EXPECT_EQ(std::size(table), 93u);
  EXPECT_EQ(codes.size(), 71u);
}

// Only one "Key." in that exact case is removed: "Key.Key.a" still has a prefix left and
// "key.enter" keeps its own. Blanks are part of the name, and "Key." alone leaves an empty name,
// which has no code.
TEST(KinevoKeys, NamesAreNormalisedOnceAndNeverTrimmed) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"Key.Enter", 36}, {"ENTER", 36}, {"ret", 36}, {"Return", 36}, {"A", 0}, {"Key.a", 0},
      {"cmd", 55}, {"Ctrl", 59}, {"alt", 58}, {"Esc", 53}, {"delete", 51}, {"forwarddelete", 117},
      {"key.enter", std::nullopt}, {"Key.Key.a", std::nullopt}, {" a", std::nullopt}, {"a ", std::nullopt},
      {"Key.", std::nullopt}, {"", std::nullopt}, {"f6", std::nullopt}, {"f12", std::nullopt},
      {"win", std::nullopt}, {"super", std::nullopt}, {"forward_delete", std::nullopt},
      {"\xEF\xBC\xA1", std::nullopt},  // fullwidth A lower-cases to fullwidth a, not a
  };
  for (auto [name, code] : cases) EXPECT_EQ(keyNameToCode(name), code) << name;
  // Called directly to see the normalised name itself, which is returned even when no key has it,
  // as with the Ä below.
  EXPECT_EQ(mapKeyName("Key.CMD"), "command");
  EXPECT_EQ(mapKeyName("\xC3\x84"), "\xC3\xA4");  // Ä lower-cased by Unicode, not ASCII
  EXPECT_EQ(modifierFlag("Key.Shift"), kFlagShift);
  // Caps lock has code 57 but no flag.
  EXPECT_EQ(modifierFlag("capslock"), std::nullopt);
}

// The two overloads differ in more than a value: without flags the member is absent, with flags 0
// it is present. The events are compared as whole JSON values, so "no flags given" and "flags 0"
// do not match each other.
Json key(int code, bool down) { return Json{{"op", "key"}, {"code", code}, {"down", down}}; }
Json key(int code, bool down, std::uint64_t flags) {
  Json e = key(code, down);
  e["flags"] = flags;
  return e;
}

// A modifier pressed alone goes out as its own key, 55, with no flags, and "!" presses the key of
// "1" without adding Shift.
TEST(KinevoKeys, PressPostsDownPauseUpWithoutFlags) {
  auto out = run(action("press", {{"key", "cmd"}}));
  EXPECT_EQ(out.result, (Json{{"ok", true}}));
  EXPECT_EQ(out.events, (std::vector<Json>{key(55, true), sleep_us(50000), key(55, false)}));

  auto bang = run(action("press", {{"key", "!"}}));
  EXPECT_EQ(bang.events, (std::vector<Json>{key(18, true), sleep_us(50000), key(18, false)}));
}

// The unknown name is quoted as it was sent. A key that is not a string counts as missing, not as
// unknown.
TEST(KinevoKeys, PressRefusesUnknownAndMissingKeys) {
  auto unknown = run(action("press", {{"key", "key.enter"}}));
  EXPECT_EQ(unknown.result, failure("press: unknown key 'key.enter'"));
  EXPECT_TRUE(unknown.events.empty());
  for (const Json& p : {Json::object(), Json{{"key", 5}}, Json{{"key", nullptr}}}) {
    auto out = run(action("press", p));
    EXPECT_EQ(out.result, failure("press: missing or invalid key"));
    EXPECT_TRUE(out.events.empty());
  }
}

// The order of the modifiers does not matter, as they merge into one flag value sent on both down
// and up. Three ordinary keys show the nesting: 0, 11, 8 down, one pause, then 8, 11, 0 up, with
// flags present as 0.
TEST(KinevoKeys, CombinationsCarryModifiersAsFlags) {
  const std::uint64_t cmd = kFlagCommand, shift = kFlagShift, ctrl = kFlagControl;
  struct Case {
    Json params;
    std::vector<Json> events;
  };
  const Case cases[] = {
      {{{"key1", "cmd"}, {"key2", "c"}}, {key(8, true, cmd), sleep_us(50000), key(8, false, cmd)}},
      {{{"key1", "shift"}, {"key2", "cmd"}, {"key3", "t"}},
       {key(17, true, shift | cmd), sleep_us(50000), key(17, false, shift | cmd)}},
      {{{"key1", "a"}, {"key2", "b"}, {"key3", "c"}},
       {key(0, true, 0), key(11, true, 0), key(8, true, 0), sleep_us(50000), key(8, false, 0), key(11, false, 0),
        key(0, false, 0)}},
      // Modifiers alone: the last is pressed as a key, without its own flag.
      {{{"key1", "ctrl"}, {"key2", "shift"}}, {key(56, true, ctrl), sleep_us(50000), key(56, false, ctrl)}},
      {{{"key1", "cmd"}, {"key2", "cmd"}}, {key(55, true, 0), sleep_us(50000), key(55, false, 0)}},
      // A key3 that isn't a string is left out.
      {{{"key1", "cmd"}, {"key2", "v"}, {"key3", nullptr}}, {key(9, true, cmd), sleep_us(50000), key(9, false, cmd)}},
      {{{"key1", "cmd"}, {"key2", "v"}, {"key3", 3}}, {key(9, true, cmd), sleep_us(50000), key(9, false, cmd)}},
  };
  for (const Case& c : cases) {
    auto out = run(action("press_combination", c.params));
    EXPECT_EQ(out.result, (Json{{"ok", true}})) << c.params;
    EXPECT_EQ(out.events, c.events) << c.params;
  }
}

// In the first row "a" is valid and comes first, yet nothing is posted, because all the names are
// resolved before the first event. With two unknown names the first is reported, in the caller's
// spelling. An empty key3 is an unknown name, unlike a null one, which is left out.
TEST(KinevoKeys, CombinationsFailBeforePostingAnything) {
  struct Case {
    Json params;
    std::string error;
  };
  const Case cases[] = {
      {{{"key1", "a"}, {"key2", "f6"}}, "press_combination: unknown key 'f6'"},
      {{{"key1", "Win"}, {"key2", "f6"}}, "press_combination: unknown key 'Win'"},
      {{{"key1", "cmd"}, {"key2", "c"}, {"key3", ""}}, "press_combination: unknown key ''"},
      {{{"key1", 1}, {"key2", "c"}}, "press_combination: missing key1 or key2"},
      {{{"key1", "cmd"}}, "press_combination: missing key1 or key2"},
      {Json::object(), "press_combination: missing key1 or key2"},
  };
  for (const Case& c : cases) {
    auto out = run(action("press_combination", c.params));
    EXPECT_EQ(out.result, failure(c.error)) << c.params;
    EXPECT_TRUE(out.events.empty()) << c.params;
  }
}

// One scroll event; the tests expect a count of 1 or -1 in each, never the whole amount at once.
Json scroll_line(int lines) { return Json{{"op", "scroll"}, {"lines", lines}}; }

// Fractions are cut toward zero, so -3.7 scrolls -3 lines and 0.9 scrolls none. 1e300 saturates to
// 64 bits and is then clamped to 25. The lowest 64-bit integer has no positive counterpart and
// must be clamped before its magnitude is taken.
TEST(KinevoScroll, AmountsAreTruncatedClampedAndTurnedLineByLine) {
  struct Case {
    Json amount;
    int lines;
  };
  const Case cases[] = {{0, 0},      {3, 3},    {100, 25},  {-100, -25}, {-3.7, -3}, {0.9, 0},
                        {1e300, 25}, {-1e300, -25}, {Json(std::numeric_limits<std::int64_t>::min()), -25}};
  for (const Case& c : cases) {
    auto out = run(action("scroll", {{"amount", c.amount}}));
    EXPECT_EQ(out.result, ok_data({{"lines", c.lines}})) << c.amount;
    std::vector<Json> expected;
    // Each line is followed by its pause, the last one too, so 3 lines make six events.
    for (int i = 0; i < std::abs(c.lines); ++i) {
      expected.push_back(scroll_line(c.lines > 0 ? 1 : -1));
      expected.push_back(sleep_us(3000));
    }
    EXPECT_EQ(out.events, expected) << c.amount;
  }
}

// With amount 0 the warp is the only event, which shows that the position is used even when
// nothing scrolls. In the second half a single number is no position, and the scroll goes ahead
// without a warp.
TEST(KinevoScroll, AValidPositionWarpsFirstAndAnInvalidOneIsIgnored) {
  auto at = run(action("scroll", {{"amount", 0}, {"position", {0.5, 0.5}}}));
  EXPECT_EQ(at.result, ok_data({{"lines", 0}}));
  EXPECT_EQ(at.events, (std::vector<Json>{warp(960, 540)}));

  auto ignored = run(action("scroll", {{"amount", -1}, {"position", {0.5}}}));
  EXPECT_EQ(ignored.events, (std::vector<Json>{scroll_line(-1), sleep_us(3000)}));
}

// Absent params and params without an amount have different error texts. The last row has a usable
// position but no amount and must not move the cursor before it fails.
TEST(KinevoScroll, MissingParamsAndUnusableAmounts) {
  EXPECT_EQ(run(Json{{"action", "scroll"}}).result, failure("scroll: missing params"));
  for (const Json& p : {Json::object(), Json{{"amount", "5"}}, Json{{"amount", true}}, Json{{"amount", nullptr}},
                        Json{{"position", {0.5, 0.5}}}}) {
    auto out = run(action("scroll", p));
    EXPECT_EQ(out.result, failure("scroll: missing or invalid amount")) << p;
    EXPECT_TRUE(out.events.empty()) << p;
  }
}

// On the 0-1000 scale {100, 200} is 192, 216 and {900, 800} is 1728, 864.
TEST(KinevoDrag, PressesDragsInSixtyStepsAndReleases) {
  auto out = run(action("drag", {{"position1", {100, 200}}, {"position2", {900, 800}}}));
  EXPECT_EQ(out.result, ok_data({{"x1", 192}, {"x2", 1728}, {"y1", 216}, {"y2", 864}}));
  // One press, 60 pairs of drag and pause, and one release: 122 events. Step i is therefore at
  // index 2i - 1 and its pause at 2i. The test stops here on another count, since the loop indexes
  // up to 120.
  ASSERT_EQ(out.events.size(), 1u + 60 * 2 + 1);
  EXPECT_EQ(out.events.front(), mouse(1, 192, 216, 0, 1));
  for (int i = 1; i <= 60; ++i) {
    const Json& e = out.events[static_cast<std::size_t>(2 * i - 1)];
    EXPECT_EQ(e["type"], 6);
    EXPECT_EQ(e["clickState"], 1);
    // Halfway, at i = 30, x is 192 + 1536 * 30 / 60 = 960.
    EXPECT_DOUBLE_EQ(e["x"].get<double>(), 192 + (1728.0 - 192) * i / 60);
    EXPECT_DOUBLE_EQ(e["y"].get<double>(), 216 + (864.0 - 216) * i / 60);
    EXPECT_EQ(out.events[static_cast<std::size_t>(2 * i)], sleep_us(8333));
  }
  // Index 119 is step 60, which must reach the end point exactly before the button is released.
  EXPECT_EQ(out.events[119]["x"], 1728);
  // The release carries click state 0, where the press and the drags carry 1.
  EXPECT_EQ(out.events.back(), mouse(2, 1728, 864, 0, 0));
}

// Dropping "x" leaves the same two points, so the drag has no distance, but it still posts all its
// steps. Index 59 is step 30, halfway through.
TEST(KinevoDrag, PositionsSkipNonNumbersAndAPointToItselfStillDrags) {
  auto skipped = run(action("drag", {{"position1", {0.1, "x", 0.2}}, {"position2", {0.1, 0.2}}}));
  EXPECT_EQ(skipped.result, ok_data({{"x1", 192}, {"x2", 192}, {"y1", 216}, {"y2", 216}}));
  EXPECT_EQ(skipped.events.size(), 122u);
  EXPECT_EQ(skipped.events[59], mouse(6, 192, 216, 0, 1));
}

// A missing position or one that is not an array gets the first text; an array with fewer than two
// numbers gets the second. {"a", "b"} has two elements and no numbers, so it falls under the
// second.
TEST(KinevoDrag, Failures) {
  struct Case {
    Json params;
    std::string error;
  };
  const Case cases[] = {
      {Json::object(), "drag: missing position1 or position2"},
      {{{"position1", {0.1, 0.2}}}, "drag: missing position1 or position2"},
      {{{"position1", "0.1,0.2"}, {"position2", {0.1, 0.2}}}, "drag: missing position1 or position2"},
      {{{"position1", {0.1, 0.2}}, {"position2", nullptr}}, "drag: missing position1 or position2"},
      {{{"position1", {0.5}}, {"position2", {0.1, 0.2}}}, "drag: position arrays must have at least 2 elements"},
      {{{"position1", {0.1, 0.2}}, {"position2", {"a", "b"}}}, "drag: position arrays must have at least 2 elements"},
  };
  for (const Case& c : cases) {
    auto out = run(action("drag", c.params));
    EXPECT_EQ(out.result, failure(c.error)) << c.params;
    EXPECT_TRUE(out.events.empty()) << c.params;
  }
  // Params absent altogether have their own text, checked before either position is looked for.
  EXPECT_EQ(run(Json{{"action", "drag"}}).result, failure("drag: missing params"));
}

}  // namespace
}  // namespace kinevo::test
