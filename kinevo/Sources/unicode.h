// The few Unicode services kinevo needs beyond the standard library, behind one
// small module so that the library serving them can change. Every text here is
// UTF-8 in a std::string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kinevo::unicode {

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The UTF-16 code units of a well-formed UTF-8 text.
std::u16string utf16_units(std::string_view text);

// The text cut into extended grapheme clusters (what a user sees as one
// character), in order.
std::vector<std::string> grapheme_clusters(std::string_view text);

// Full Unicode lower-case mapping, the same whatever the user's locale.
std::string lowercase(std::string_view text);

// True when needle occurs in haystack, canonically equivalent sequences
// counting as equal. An empty needle is contained in nothing.
bool contains_canonical(std::string_view haystack, std::string_view needle);

// The text without White_Space characters (line breaks included) at either end.
std::string trim_white_space(std::string_view text);

}  // namespace kinevo::unicode
