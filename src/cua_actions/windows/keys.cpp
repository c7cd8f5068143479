/*
 * Turns key names into virtual-key codes. A raw name is first normalized, by different rules for a
 * single press and for a combination, because the lookups compare exact lower-case text.
 * win_key_name_to_vk then goes from the most fixed answer to the most general: named keys, letters
 * and digits, the desktop's active layout, and last the United States table. Modifiers of a
 * combination have a lookup of their own, which relies on the aliases already being replaced.
 */
#include "cua_actions/windows/keys.h"

#include <array>
#include <utility>

#include "cua_actions/windows/text.h"

namespace nalvo::cua_actions::windows {

namespace {

// Several names may share a code. Note that "delete" is Backspace, 0x08, while "forwarddelete" is
// 0x2E, and that "cmd" gives the Ctrl code 0x11.
constexpr std::pair<std::string_view, std::uint16_t> kNamedKeys[] = {
    {"up", 0x26},        {"down", 0x28},          {"left", 0x25},           {"right", 0x27},
    {"home", 0x24},      {"end", 0x23},           {"pageup", 0x21},         {"pagedown", 0x22},
    {"tab", 0x09},       {"space", 0x20},         {"enter", 0x0D},          {"return", 0x0D},
    {"ret", 0x0D},       {"esc", 0x1B},           {"escape", 0x1B},         {"backspace", 0x08},
    {"delete", 0x08},    {"forwarddelete", 0x2E}, {"forward_delete", 0x2E}, {"capslock", 0x14},
    {"f1", 0x70},        {"f2", 0x71},            {"f3", 0x72},             {"f4", 0x73},
    {"f5", 0x74},        {"f6", 0x75},            {"f7", 0x76},             {"f8", 0x77},
    {"f9", 0x78},        {"f10", 0x79},           {"f11", 0x7A},            {"f12", 0x7B},
    {"ctrl", 0x11},      {"control", 0x11},       {"cmd", 0x11},            {"command", 0x11},
    {"shift", 0x10},     {"alt", 0x12},           {"option", 0x12},         {"win", 0x5B},
    {"super", 0x5B},
};

// The search goes on from the place of the erased text, which now holds what followed it. `what`
// must not be empty: an empty text is found at every position and the loop would not end.
std::string remove_all(std::string text, std::string_view what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
    text.erase(at, what.size());
  return text;
}

}  // namespace

std::optional<std::uint16_t> named_key_vk(std::string_view name) {
  for (const auto& [n, vk] : kNamedKeys)
    if (n == name) return vk;
  return std::nullopt;
}

std::optional<LayoutKey> win_key_name_to_vk(DesktopPort& desktop, std::string_view name) {
  if (auto vk = named_key_vk(name)) return LayoutKey{*vk};
  // Counting is by character, not byte, so a letter of two UTF-8 bytes still counts as one.
  std::u32string chars = utf8_to_u32(name);
  if (chars.size() != 1) return std::nullopt;
  const char32_t c = chars[0];
  // Letters and digits are fixed keys: a Cyrillic or Greek layout has no key
  // that types "a", and "ctrl+c" still means the C key there.
  if (c >= 'a' && c <= 'z') return LayoutKey{static_cast<std::uint16_t>(0x41 + (c - 'a'))};
  // Digit codes equal the characters: "7" is 0x37. Asking the layout instead could add Shift where
  // digits are typed with it.
  if (c >= '0' && c <= '9') return LayoutKey{static_cast<std::uint16_t>(c)};
  // Other characters: ask the layout, so that "." is the full-stop key and
  // "[" the bracket key rather than the codes those bytes happen to share
  // with Delete or the Windows key.
  if (auto k = desktop.layout_key(c)) return k;
  return us_layout_key(c);
}

std::optional<LayoutKey> us_layout_key(char32_t c) {
  struct Row {
    char32_t plain, shifted;
    std::uint16_t vk;
  };
  static constexpr Row rows[] = {
      {'`', '~', 0xC0},  {'-', '_', 0xBD},  {'=', '+', 0xBB},  {'[', '{', 0xDB},  {']', '}', 0xDD},
      {'\\', '|', 0xDC}, {';', ':', 0xBA},  {'\'', '"', 0xDE}, {',', '<', 0xBC},  {'.', '>', 0xBE},
      {'/', '?', 0xBF},  {'1', '!', 0x31},  {'2', '@', 0x32},  {'3', '#', 0x33},  {'4', '$', 0x34},
      {'5', '%', 0x35},  {'6', '^', 0x36},  {'7', '&', 0x37},  {'8', '*', 0x38},  {'9', '(', 0x39},
      {'0', ')', 0x30},
  };
  for (const Row& r : rows) {
    if (c == r.plain) return LayoutKey{r.vk};
    // The second value asks for Shift: '{' gives 0xDB with it, '[' the same key without.
    if (c == r.shifted) return LayoutKey{r.vk, true};
  }
  switch (c) {
    case ' ': return LayoutKey{0x20};
    case '\t': return LayoutKey{0x09};
    case '\r':
    case '\n': return LayoutKey{0x0D};
    case '\b': return LayoutKey{0x08};
    case 0x1B: return LayoutKey{0x1B};
    default: return std::nullopt;
  }
}

std::string normalize_press_key(std::string_view name) {
  // Removal comes before lower-casing, since "Key." is matched with its capital: "Key.Enter"
  // becomes "enter".
  return to_lower_utf8(remove_all(std::string(name), "Key."));
}

std::string normalize_combination_key(std::string_view name) {
  std::string s = remove_all(std::string(name), "Key.");
  s = remove_all(std::move(s), "\"");
  s = remove_all(std::move(s), "'");
  s = to_lower_utf8(s);
  if (s == "cmd" || s == "command") return "ctrl";
  if (s == "alt") return "option";
  if (s == "esc") return "escape";
  if (s == "ret") return "return";
  if (s == "delete") return "backspace";
  return s;
}

// Expects a result of normalize_combination_key. "alt" and "cmd" are unknown here and arrive as
// "option" and "ctrl".
std::optional<std::uint16_t> combination_modifier_vk(std::string_view n) {
  if (n == "win" || n == "super") return 0x5B;
  if (n == "ctrl" || n == "control") return 0x11;
  if (n == "shift") return 0x10;
  if (n == "option") return 0x12;
  return std::nullopt;
}

bool is_extended_vk(std::uint16_t vk) {
  // The range 0x21 to 0x28 holds Page Up, Page Down, End, Home and the arrows. These share scan
  // codes with the numeric keypad, and the flag tells them apart.
  return (vk >= 0x21 && vk <= 0x28) || vk == 0x2D || vk == 0x2E || vk == 0x5B || vk == 0x5C;
}

}  // namespace nalvo::cua_actions::windows
