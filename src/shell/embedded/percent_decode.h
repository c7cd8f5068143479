// Percent-decoding of request paths; the result is raw bytes, repaired with
// to_valid_utf8 (common/utf8.h) before use.
#pragma once

#include <string>
#include <string_view>

namespace nalvo::embedded {

// Decodes every "%" followed by two hex digits into its byte; any other "%"
// stays. The result is raw bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace nalvo::embedded
