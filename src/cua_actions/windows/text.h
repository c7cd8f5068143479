// UTF-8 helpers for the actions: decoding with replacement, the lower-case
// mapping used for key and application names, trimming of Unicode white space.
#pragma once

#include <string>
#include <string_view>

namespace nalvo::cua_actions::windows {

// Code points of a UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);
// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// Ill-formed sequences replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// Simple (one to one) lower-case mapping for the scripts that have case:
// Latin (ASCII, Latin-1, Extended-A), Greek, Cyrillic, Armenian and the
// full-width Latin letters. Other characters stay as they are.
char32_t lower_char(char32_t c);
std::string to_lower_utf8(std::string_view text);

// Removes Unicode White_Space from both ends.
std::string trim_unicode_space(std::string_view text);

}  // namespace nalvo::cua_actions::windows
