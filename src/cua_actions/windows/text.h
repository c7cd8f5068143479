// UTF-8 helpers for the actions: decoding with replacement, the lower-case
// mapping used for key and application names, trimming of Unicode white space.
#pragma once

#include <string>
#include <string_view>

#include "common/utf8.h"

namespace nalvo::cua_actions::windows {

// Code points of a UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::u32string utf8_to_u32(std::string_view text);
using nalvo::is_valid_utf8;
// Ill-formed sequences replaced by U+FFFD.
inline std::string sanitize_utf8(std::string_view bytes) { return to_valid_utf8(bytes); }

// The system's Unicode lower-case mapping (the same one the rest of the
// program uses for matching).
std::string to_lower_utf8(std::string_view text);

// Removes Unicode White_Space from both ends.
inline std::string trim_unicode_space(std::string_view text) {
  return std::string(trim_unicode_white_space(text));
}

}  // namespace nalvo::cua_actions::windows
