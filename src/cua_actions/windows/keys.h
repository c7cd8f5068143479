// Key names of "press" and "press_combination" and their virtual-key codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cua_actions/windows/desktop_port.h"

namespace nalvo::cua_actions::windows {

// The named keys ("enter", "f5", "ctrl", ...); names must be lower-case.
std::optional<std::uint16_t> named_key_vk(std::string_view name);

// A lower-case key name to the key to press: a named key; a letter "a" to
// "z" or a digit, by its fixed code whatever the layout; any other single
// character as the active keyboard layout types it (with the modifiers it
// needs there), else as a United States layout would. nullopt when the name
// has no key.
std::optional<LayoutKey> win_key_name_to_vk(DesktopPort& desktop, std::string_view name);

// How a United States layout types a character: punctuation, blank, tab,
// Enter, Backspace and Escape. nullopt for anything else.
std::optional<LayoutKey> us_layout_key(char32_t c);

// "press": every "Key." removed (case must match), then lower-cased.
std::string normalize_press_key(std::string_view name);
// "press_combination": "Key." removed, quote characters removed, lower-cased,
// then the aliases cmd/command -> ctrl, alt -> option, esc -> escape,
// ret -> return, delete -> backspace.
std::string normalize_combination_key(std::string_view name);

// The modifiers of "press_combination" and their codes.
std::optional<std::uint16_t> combination_modifier_vk(std::string_view normalized);

// Codes sent with the extended-key flag: navigation keys, Insert, Delete and
// the Windows keys.
bool is_extended_vk(std::uint16_t vk);

}  // namespace nalvo::cua_actions::windows
