#include "actions.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "unicode.h"
#include "protocol/protocol.h"

namespace kinevo {

namespace protocol = nalvo::protocol;

namespace {

constexpr std::int64_t kStepPause = 50'000;  // microseconds

Params pointData(PixelPoint p) {
  return {{"x", protocol::saturate_i64(p.x)}, {"y", protocol::saturate_i64(p.y)}};
}

ActionResponse clickAt(const ActionRequest& request, Platform& platform, MouseButton button, const char* name) {
  auto position = extractPosition(request);
  if (!position) return ActionResponse::failure(std::string(name) + ": missing or invalid position");
  PixelPoint p = normalizedToPixels(platform, *position);
  performClick(platform, p.x, p.y, button);
  return ActionResponse::success(pointData(p));
}

}  // namespace

std::optional<std::vector<double>> positionNumbers(const std::optional<Params>& params, const std::string& key) {
  const AnyCodable* v = findParam(params, key);
  if (!v) return std::nullopt;
  const auto* array = v->as<AnyCodable::Array>();
  if (!array) return std::nullopt;
  std::vector<double> numbers;
  for (const AnyCodable& e : *array) {
    if (const auto* d = e.as<double>())
      numbers.push_back(*d);
    else if (const auto* i = e.as<std::int64_t>())
      numbers.push_back(static_cast<double>(*i));
  }
  return numbers;
}

std::optional<std::vector<double>> extractPosition(const ActionRequest& request) {
  auto numbers = positionNumbers(request.params, "position");
  if (!numbers || numbers->size() < 2) return std::nullopt;
  return numbers;
}

PixelPoint normalizedToPixels(Platform& platform, const std::vector<double>& position) {
  DisplaySize d = platform.mainDisplayPixelSize();
  protocol::Fraction f = protocol::to_fraction(position);
  return {f.x * static_cast<double>(d.width), f.y * static_cast<double>(d.height)};
}

void performClick(Platform& platform, double x, double y, MouseButton button) {
  PixelPoint p{x, y};
  bool left = button == MouseButton::left;
  platform.warpCursor(p);
  platform.sleepMicroseconds(kStepPause);
  platform.postMouseEvent(MouseEventType::mouseMoved, p, button, std::nullopt);
  platform.sleepMicroseconds(kStepPause);
  platform.postMouseEvent(left ? MouseEventType::leftMouseDown : MouseEventType::rightMouseDown, p, button,
                          std::nullopt);
  platform.sleepMicroseconds(kStepPause);
  platform.postMouseEvent(left ? MouseEventType::leftMouseUp : MouseEventType::rightMouseUp, p, button,
                          std::nullopt);
}

ActionResponse handleClick(const ActionRequest& request, Platform& platform) {
  return clickAt(request, platform, MouseButton::left, "click");
}

ActionResponse handleRightClick(const ActionRequest& request, Platform& platform) {
  return clickAt(request, platform, MouseButton::right, "right_click");
}

ActionResponse handleMove(const ActionRequest& request, Platform& platform) {
  auto position = extractPosition(request);
  if (!position) return ActionResponse::failure("move: missing or invalid position");
  PixelPoint p = normalizedToPixels(platform, *position);
  platform.postMouseEvent(MouseEventType::mouseMoved, p, MouseButton::left, std::nullopt);
  return ActionResponse::success(pointData(p));
}

ActionResponse handleType(const ActionRequest& request, Platform& platform) {
  auto text = stringParam(request.params, "text");
  if (!text) return ActionResponse::failure("type: missing or invalid text");
  // One key-down and key-up per user-perceived character, each carrying all
  // of its code units, so combining marks and emoji sequences arrive whole.
  std::vector<std::string> characters = unicode::graphemeClusters(*text);
  for (const std::string& c : characters) {
    std::u16string units = unicode::utf16Units(c);
    platform.postKeyEvent(0, true, std::nullopt, units);
    platform.postKeyEvent(0, false, std::nullopt, units);
  }
  return ActionResponse::success({{"length", static_cast<std::int64_t>(characters.size())}});
}

// --- keyboard

namespace {

const std::map<std::string, std::uint16_t>& keyTable() {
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

std::optional<std::uint64_t> modifierOfNormalised(const std::string& n) {
  if (n == "command") return kFlagCommand;
  if (n == "shift") return kFlagShift;
  if (n == "option") return kFlagOption;
  if (n == "control") return kFlagControl;
  return std::nullopt;
}

std::optional<std::uint16_t> codeOfNormalised(const std::string& n) {
  auto it = keyTable().find(n);
  if (it == keyTable().end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::string mapKeyName(const std::string& name) {
  std::string rest = name.rfind("Key.", 0) == 0 ? name.substr(4) : name;
  std::string lower = unicode::lowercase(rest);
  static const std::map<std::string, std::string> aliases = {
      {"cmd", "command"}, {"ctrl", "control"}, {"alt", "option"},
      {"esc", "escape"},  {"ret", "return"},   {"delete", "backspace"}};
  auto it = aliases.find(lower);
  return it == aliases.end() ? lower : it->second;
}

std::optional<std::uint16_t> keyNameToCode(const std::string& name) { return codeOfNormalised(mapKeyName(name)); }

std::optional<std::uint64_t> modifierFlag(const std::string& name) { return modifierOfNormalised(mapKeyName(name)); }

ActionResponse handlePress(const std::optional<Params>& params, Platform& platform) {
  auto key = stringParam(params, "key");
  if (!key) return ActionResponse::failure("press: missing or invalid key");
  auto code = keyNameToCode(*key);
  if (!code) return ActionResponse::failure("press: unknown key '" + *key + "'");
  platform.postKeyEvent(*code, true, std::nullopt, std::nullopt);
  platform.sleepMicroseconds(kStepPause);
  platform.postKeyEvent(*code, false, std::nullopt, std::nullopt);
  return ActionResponse::success();
}

ActionResponse handlePressCombination(const std::optional<Params>& params, Platform& platform) {
  auto key1 = stringParam(params, "key1");
  auto key2 = stringParam(params, "key2");
  if (!key1 || !key2) return ActionResponse::failure("press_combination: missing key1 or key2");
  std::vector<std::string> names{*key1, *key2};
  if (auto key3 = stringParam(params, "key3")) names.push_back(*key3);

  std::uint64_t flags = 0;
  std::vector<std::uint16_t> codes;
  for (const std::string& name : names) {
    std::string n = mapKeyName(name);
    if (auto flag = modifierOfNormalised(n)) {
      flags |= *flag;
      continue;
    }
    auto code = codeOfNormalised(n);
    if (!code) return ActionResponse::failure("press_combination: unknown key '" + name + "'");
    codes.push_back(*code);
  }
  if (codes.empty()) {
    // Modifiers alone: the last one is pressed as a key, without its own flag.
    std::string last = mapKeyName(names.back());
    codes.push_back(*codeOfNormalised(last));
    flags &= ~*modifierOfNormalised(last);
  }
  for (std::uint16_t code : codes) platform.postKeyEvent(code, true, flags, std::nullopt);
  platform.sleepMicroseconds(kStepPause);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) platform.postKeyEvent(*it, false, flags, std::nullopt);
  return ActionResponse::success();
}

// --- scroll and drag

ActionResponse handleScroll(const std::optional<Params>& params, Platform& platform) {
  if (!params) return ActionResponse::failure("scroll: missing params");
  const AnyCodable* amount = findParam(params, "amount");
  std::int64_t value = 0;
  if (amount && amount->as<std::int64_t>())
    value = *amount->as<std::int64_t>();
  else if (amount && amount->as<double>())
    value = protocol::saturate_i64(*amount->as<double>());
  else
    return ActionResponse::failure("scroll: missing or invalid amount");
  std::int64_t lines = std::clamp<std::int64_t>(value, -25, 25);

  auto position = positionNumbers(params, "position");
  if (position && position->size() >= 2) platform.warpCursor(normalizedToPixels(platform, *position));
  for (std::int64_t i = 0; i < std::llabs(lines); ++i) {
    platform.postScrollLines(lines > 0 ? 1 : -1);
    platform.sleepMicroseconds(3'000);
  }
  return ActionResponse::success({{"lines", lines}});
}

ActionResponse handleDrag(const std::optional<Params>& params, Platform& platform) {
  if (!params) return ActionResponse::failure("drag: missing params");
  auto first = positionNumbers(params, "position1");
  auto second = positionNumbers(params, "position2");
  if (!first || !second) return ActionResponse::failure("drag: missing position1 or position2");
  if (first->size() < 2 || second->size() < 2)
    return ActionResponse::failure("drag: position arrays must have at least 2 elements");
  PixelPoint a = normalizedToPixels(platform, *first);
  PixelPoint b = normalizedToPixels(platform, *second);

  platform.postMouseEvent(MouseEventType::leftMouseDown, a, MouseButton::left, 1);
  constexpr int kSteps = 60;
  for (int i = 1; i <= kSteps; ++i) {
    PixelPoint p{a.x + (b.x - a.x) * i / kSteps, a.y + (b.y - a.y) * i / kSteps};
    platform.postMouseEvent(MouseEventType::leftMouseDragged, p, MouseButton::left, 1);
    platform.sleepMicroseconds(8'333);
  }
  platform.postMouseEvent(MouseEventType::leftMouseUp, b, MouseButton::left, 0);
  return ActionResponse::success({{"x1", protocol::saturate_i64(a.x)},
                                  {"x2", protocol::saturate_i64(b.x)},
                                  {"y1", protocol::saturate_i64(a.y)},
                                  {"y2", protocol::saturate_i64(b.y)}});
}

}  // namespace kinevo
