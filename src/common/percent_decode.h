// Percent-decoding, for the paths of page requests and the sign-in
// callback's query. The result is raw bytes, not necessarily UTF-8: each
// caller repairs it (common/utf8.h) before use.
#pragma once

#include <string>
#include <string_view>

namespace nalvo {

// The value of a hex digit, -1 for any other character.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a "+" means: itself in a path, a space in a form's query.
enum class Plus : bool { Kept, Space };

// Decodes every "%" followed by two hex digits into its byte; any other "%"
// stays.
inline std::string percent_decode(std::string_view s, Plus plus = Plus::Kept) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(plus == Plus::Space && s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

}  // namespace nalvo
