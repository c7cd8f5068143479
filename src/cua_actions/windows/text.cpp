/*
 * Turns UTF-8 into code points or lower case, ill-formed bytes included.
 */
#include "cua_actions/windows/text.h"

#include "platform/text_case.h"

namespace nalvo::cua_actions::windows {

std::u32string utf8_to_u32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  // next_code_point moves i forward itself, hence no increment here.
  for (std::size_t i = 0; i < text.size();) out += next_code_point(text, i);
  return out;
}

std::string to_lower_utf8(std::string_view text) { return platform::unicode_to_lower(to_valid_utf8(text)); }

}  // namespace nalvo::cua_actions::windows
