// Glob patterns of the grant: window labels and file-system scopes.
#pragma once

#include <string_view>

namespace nalvo::manifest {

// "**" matches any run of characters, "/" included; "*" any run without "/";
// "?" one character other than "/"; everything else itself. A whole-text match.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace nalvo::manifest
