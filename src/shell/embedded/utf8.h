// UTF-8 repair: text from outside (request paths, file names, page bytes)
// must be valid UTF-8 before it is compared, hashed or written as JSON.
#pragma once

#include <string>
#include <string_view>

namespace nalvo::embedded {

// The bytes with each ill-formed sequence (a maximal subpart, as in the
// Unicode standard's recommended practice) replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Decodes every "%" followed by two hex digits into its byte; any other "%"
// stays. The result is raw bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace nalvo::embedded
