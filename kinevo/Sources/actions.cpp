/*
 * Turns action requests into pointer, typing, keyboard, scroll and drag events posted through a
 * Platform. Handlers read and check their parameters first, convert positions to pixels or names
 * to key codes next, and only then post, so a refused request leaves no button or key half
 * pressed. Pointer handlers go through extractPosition or position_numbers and then
 * normalizedToPixels; keyboard handlers go through mapKeyName and then one of the two lookups for
 * normalised names. No state is kept between calls apart from constant name tables, and the pauses
 * between events block the caller.
 */
#include "actions.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "unicode.h"
#include "protocol/protocol.h"

namespace kinevo {

namespace protocol = nalvo::protocol;

namespace {

// Shared by clicks, single presses and combinations; scroll and drag have shorter pauses of their
// own.
constexpr std::int64_t kStepPause = 50'000;  // microseconds

// The result reports whole pixels while the events keep the fraction: x = 1843.2 is posted as it
// is and reported as 1843.
Params point_data(PixelPoint p) {
  return {{"x", protocol::saturate_i64(p.x)}, {"y", protocol::saturate_i64(p.y)}};
}

// Common body of both click handlers. The name is used only as the prefix of the error text, and
// the failure returns before any event is posted.
ActionResponse click_at(const ActionRequest& request, Platform& platform, MouseButton button, const char* name) {
  auto position = extractPosition(request);
  if (!position) return ActionResponse::failure(std::string(name) + ": missing or invalid position");
  PixelPoint p = normalizedToPixels(platform, *position);
  performClick(platform, p.x, p.y, button);
  return ActionResponse::success(point_data(p));
}

}  // namespace

// An array without numbers gives an empty vector, not nothing; handleDrag relies on that
// difference to choose between its two error texts.
std::optional<std::vector<double>> position_numbers(const std::optional<Params>& params, const std::string& key) {
  const AnyCodable* v = find_param(params, key);
  if (!v) return std::nullopt;
  const auto* array = v->as<AnyCodable::Array>();
  if (!array) return std::nullopt;
  std::vector<double> numbers;
  for (const AnyCodable& e : *array) {
    // Integers and floating-point values are separate kinds in AnyCodable, so both must be tried.
    // Booleans, strings and nulls match neither and drop out, which makes {0.25, "a", null, 0.75}
    // the pair 0.25, 0.75.
    if (const auto* d = e.as<double>())
      numbers.push_back(*d);
    else if (const auto* i = e.as<std::int64_t>())
      numbers.push_back(static_cast<double>(*i));
  }
  return numbers;
}

std::optional<std::vector<double>> extractPosition(const ActionRequest& request) {
  auto numbers = position_numbers(request.params, "position");
  // The count is taken after non-numbers are dropped, so {true, 0.5} is too short. Numbers beyond
  // the second are kept here and do not move the point.
  if (!numbers || numbers->size() < 2) return std::nullopt;
  return numbers;
}

// Callers must have checked that there are two numbers. On a 1920 by 1080 display {0.5, 0.5} and
// {500, 500} both give 960, 540. The result is not clamped to the display: an x of -0.0005 gives
// -0.96.
PixelPoint normalizedToPixels(Platform& platform, const std::vector<double>& position) {
  DisplaySize d = platform.main_display_pixel_size();
  protocol::Fraction f = protocol::to_fraction(position);
  return {f.x * static_cast<double>(d.width), f.y * static_cast<double>(d.height)};
}

// All the events use the same point, so press and release fall on one spot and make a click, not a
// drag.
void performClick(Platform& platform, double x, double y, MouseButton button) {
  PixelPoint p{x, y};
  bool left = button == MouseButton::Left;
  platform.warp_cursor(p);
  platform.sleep_microseconds(kStepPause);
  platform.post_mouse_event(MouseEventType::MouseMoved, p, button, std::nullopt);
  platform.sleep_microseconds(kStepPause);
  // The event type and the button argument must agree, so both follow from the same button;
  // anything but Left is posted as a right click.
  platform.post_mouse_event(left ? MouseEventType::LeftMouseDown : MouseEventType::RightMouseDown, p, button,
                            std::nullopt);
  platform.sleep_microseconds(kStepPause);
  platform.post_mouse_event(left ? MouseEventType::LeftMouseUp : MouseEventType::RightMouseUp, p, button,
                            std::nullopt);
}

ActionResponse handleClick(const ActionRequest& request, Platform& platform) {
  return click_at(request, platform, MouseButton::Left, "click");
}

ActionResponse handleRightClick(const ActionRequest& request, Platform& platform) {
  return click_at(request, platform, MouseButton::Right, "right_click");
}

ActionResponse handleMove(const ActionRequest& request, Platform& platform) {
  auto position = extractPosition(request);
  if (!position) return ActionResponse::failure("move: missing or invalid position");
  PixelPoint p = normalizedToPixels(platform, *position);
  // Left only fills the button argument, as nothing is held during a plain move.
  platform.post_mouse_event(MouseEventType::MouseMoved, p, MouseButton::Left, std::nullopt);
  return ActionResponse::success(point_data(p));
}

// An empty text succeeds with length 0 and posts nothing.
ActionResponse handleType(const ActionRequest& request, Platform& platform) {
  auto text = string_param(request.params, "text");
  if (!text) return ActionResponse::failure("type: missing or invalid text");
  // One key-down and key-up per user-perceived character, each carrying all
  // of its code units, so combining marks and emoji sequences arrive whole.
  std::vector<std::string> characters = unicode::grapheme_clusters(*text);
  for (const std::string& c : characters) {
    std::u16string units = unicode::utf16_units(c);
    // Key code 0 is also the code of "a" in the key table; here the text comes from the units. A
    // thumbs-up with a skin tone is one press carrying four UTF-16 units.
    platform.post_key_event(0, true, std::nullopt, units);
    platform.post_key_event(0, false, std::nullopt, units);
  }
  // Counts user-perceived characters, not bytes or UTF-16 units, so "\r\n" adds one.
  return ActionResponse::success({{"length", static_cast<std::int64_t>(characters.size())}});
}

// --- keyboard

namespace {

// Built on the first call and shared afterwards. Keys must be spelled as mapKeyName returns them,
// in lower case and after aliasing: an entry for "cmd" would never be found, since that name
// arrives as "command".
const std::map<std::string, std::uint16_t>& key_table() {
  static const std::map<std::string, std::uint16_t> table = {
      // Letters.
      {"a", 0}, {"s", 1}, {"d", 2}, {"f", 3}, {"h", 4}, {"g", 5}, {"z", 6}, {"x", 7}, {"c", 8}, {"v", 9},
      {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16}, {"t", 17}, {"o", 31}, {"u", 32},
      {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"k", 40}, {"n", 45}, {"m", 46},
      // Digits, and the symbol on the same key (no Shift is added for it).
      {"1", 18}, {"!", 18}, {"2", 19}, {"@", 19}, {"3", 20}, {"#", 20}, {"4", 21}, {"$", 21},
      {"5", 23}, {"%", 23}, {"6", 22}, {"^", 22}, {"7", 26}, {"&", 26}, {"8", 28}, {"*", 28},
      {"9", 25}, {"(", 25}, {"0", 29}, {")", 29},
      // Punctuation, likewise.
      {"-", 27}, {"_", 27}, {"=", 24}, {"+", 24}, {"[", 33}, {"{", 33}, {"]", 30}, {"}", 30},
      {"\\", 42}, {"|", 42}, {";", 41}, {":", 41}, {"'", 39}, {"\"", 39}, {",", 43}, {"<", 43},
      {".", 47}, {">", 47}, {"/", 44}, {"?", 44}, {"`", 50}, {"~", 50},
      // Editing and navigation.
      {"return", 36}, {"enter", 36}, {"tab", 48}, {"space", 49}, {"backspace", 51}, {"escape", 53},
      {"forwarddelete", 117}, {"home", 115}, {"end", 119}, {"pageup", 116}, {"pagedown", 121},
      {"left", 123}, {"right", 124}, {"down", 125}, {"up", 126},
      // Modifier and lock keys.
      {"command", 55}, {"shift", 56}, {"capslock", 57}, {"option", 58}, {"control", 59},
      // Function keys.
      {"f1", 122}, {"f2", 120}, {"f3", 99}, {"f4", 118}, {"f5", 96},
  };
  return table;
}

// Caps lock has a key code but no flag here, so a combination treats it as an ordinary key. The
// four names below must also stay in key_table, because handlePressCombination looks up their
// codes without a check.
std::optional<std::uint64_t> modifier_of_normalised(const std::string& n) {
  if (n == "command") return kFlagCommand;
  if (n == "shift") return kFlagShift;
  if (n == "option") return kFlagOption;
  if (n == "control") return kFlagControl;
  return std::nullopt;
}

std::optional<std::uint16_t> code_of_normalised(const std::string& n) {
  auto it = key_table().find(n);
  if (it == key_table().end()) return std::nullopt;
  return it->second;
}

}  // namespace

// The prefix is matched before lower-casing and so is case-sensitive: "Key.Enter" becomes "enter",
// while "key.enter" keeps its prefix and has no code. "delete" means backspace; the other delete
// key is "forwarddelete". Unknown names come back lower-cased, leaving the lookups to refuse them.
std::string mapKeyName(const std::string& name) {
  std::string rest = name.rfind("Key.", 0) == 0 ? name.substr(4) : name;
  std::string lower = unicode::lowercase(rest);
  static const std::map<std::string, std::string> aliases = {
      {"cmd", "command"}, {"ctrl", "control"}, {"alt", "option"},
      {"esc", "escape"},  {"ret", "return"},   {"delete", "backspace"}};
  auto it = aliases.find(lower);
  return it == aliases.end() ? lower : it->second;
}

std::optional<std::uint16_t> keyNameToCode(const std::string& name) { return code_of_normalised(mapKeyName(name)); }

std::optional<std::uint64_t> modifierFlag(const std::string& name) { return modifier_of_normalised(mapKeyName(name)); }

// No flags are sent, even for a modifier: "cmd" posts code 55 down and up. "!" posts code 18, just
// as "1" does. The error text quotes the name as the caller spelled it.
ActionResponse handlePress(const std::optional<Params>& params, Platform& platform) {
  auto key = string_param(params, "key");
  if (!key) return ActionResponse::failure("press: missing or invalid key");
  auto code = keyNameToCode(*key);
  if (!code) return ActionResponse::failure("press: unknown key '" + *key + "'");
  platform.post_key_event(*code, true, std::nullopt, std::nullopt);
  platform.sleep_microseconds(kStepPause);
  platform.post_key_event(*code, false, std::nullopt, std::nullopt);
  return ActionResponse::success();
}

ActionResponse handlePressCombination(const std::optional<Params>& params, Platform& platform) {
  auto key1 = string_param(params, "key1");
  auto key2 = string_param(params, "key2");
  if (!key1 || !key2) return ActionResponse::failure("press_combination: missing key1 or key2");
  std::vector<std::string> names{*key1, *key2};
  // A key3 of another kind counts as absent, but an empty string is a name and fails as unknown.
  if (auto key3 = string_param(params, "key3")) names.push_back(*key3);

  std::uint64_t flags = 0;
  std::vector<std::uint16_t> codes;
  for (const std::string& name : names) {
    std::string n = mapKeyName(name);
    // Modifiers are tested first because they also have key codes; otherwise "cmd" with "c" would
    // press 55 and 8 instead of pressing 8 with the command flag.
    if (auto flag = modifier_of_normalised(n)) {
      flags |= *flag;
      continue;
    }
    auto code = code_of_normalised(n);
    if (!code) return ActionResponse::failure("press_combination: unknown key '" + name + "'");
    codes.push_back(*code);
  }
  if (codes.empty()) {
    // Modifiers alone: the last one is pressed as a key, without its own flag.
    std::string last = mapKeyName(names.back());
    // Both dereferences hold a value: codes is empty only when all the names were modifiers, and
    // those are all in the key table. "ctrl" with "shift" presses 56 under the control flag; "cmd"
    // twice presses 55 with flags 0.
    codes.push_back(*code_of_normalised(last));
    flags &= ~*modifier_of_normalised(last);
  }
  // Keys go down in the order given and come up in reverse, as nested presses: a, b, c is 0, 11, 8
  // down and 8, 11, 0 up. The flags are passed even when they are 0.
  for (std::uint16_t code : codes) platform.post_key_event(code, true, flags, std::nullopt);
  platform.sleep_microseconds(kStepPause);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) platform.post_key_event(*it, false, flags, std::nullopt);
  return ActionResponse::success();
}

// --- scroll and drag

ActionResponse handleScroll(const std::optional<Params>& params, Platform& platform) {
  if (!params) return ActionResponse::failure("scroll: missing params");
  const AnyCodable* amount = find_param(params, "amount");
  std::int64_t value = 0;
  if (amount && amount->as<std::int64_t>())
    value = *amount->as<std::int64_t>();
  else if (amount && amount->as<double>())
    value = protocol::saturate_i64(*amount->as<double>());
  else
    return ActionResponse::failure("scroll: missing or invalid amount");
  // Clamping must come before llabs below, which cannot represent the magnitude of the lowest
  // 64-bit value. It also limits the pauses to 25 times 3 ms, or 75 ms.
  std::int64_t lines = std::clamp<std::int64_t>(value, -25, 25);

  auto position = position_numbers(params, "position");
  // An unusable position is ignored here instead of failing the action, and a usable one moves the
  // cursor even when there are no lines to scroll.
  if (position && position->size() >= 2) platform.warp_cursor(normalizedToPixels(platform, *position));
  for (std::int64_t i = 0; i < std::llabs(lines); ++i) {
    platform.post_scroll_lines(lines > 0 ? 1 : -1);
    platform.sleep_microseconds(3'000);
  }
  // Reports the lines after clamping, so an amount of 100 answers 25.
  return ActionResponse::success({{"lines", lines}});
}

ActionResponse handleDrag(const std::optional<Params>& params, Platform& platform) {
  if (!params) return ActionResponse::failure("drag: missing params");
  auto first = position_numbers(params, "position1");
  auto second = position_numbers(params, "position2");
  if (!first || !second) return ActionResponse::failure("drag: missing position1 or position2");
  if (first->size() < 2 || second->size() < 2)
    return ActionResponse::failure("drag: position arrays must have at least 2 elements");
  // Both ends are converted before the button goes down, leaving nothing that can refuse the
  // request while it is held.
  PixelPoint a = normalizedToPixels(platform, *first);
  PixelPoint b = normalizedToPixels(platform, *second);

  platform.post_mouse_event(MouseEventType::LeftMouseDown, a, MouseButton::Left, 1);
  constexpr int kSteps = 60;
  // Starts at 1 because the press already happened at a; step 60 arrives at b. From x = 192 to
  // 1728 each step moves 25.6 pixels. The pauses add up to about half a second, and a drag from a
  // point to itself still takes all the steps.
  for (int i = 1; i <= kSteps; ++i) {
    PixelPoint p{a.x + (b.x - a.x) * i / kSteps, a.y + (b.y - a.y) * i / kSteps};
    platform.post_mouse_event(MouseEventType::LeftMouseDragged, p, MouseButton::Left, 1);
    platform.sleep_microseconds(8'333);
  }
  platform.post_mouse_event(MouseEventType::LeftMouseUp, b, MouseButton::Left, 0);
  return ActionResponse::success({{"x1", protocol::saturate_i64(a.x)},
                                  {"x2", protocol::saturate_i64(b.x)},
                                  {"y1", protocol::saturate_i64(a.y)},
                                  {"y2", protocol::saturate_i64(b.y)}});
}

}  // namespace kinevo
