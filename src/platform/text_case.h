// Unicode case mapping of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace nalvo::platform {

// Lower-cases every character by the Unicode rules (one character may become
// several); invalid UTF-8 sequences are kept as they are where possible.
std::string unicode_to_lower(std::string_view utf8);

}  // namespace nalvo::platform
