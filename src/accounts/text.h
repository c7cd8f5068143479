// Small text helpers of the accounts code: UTF-8 checks and repair, Unicode
// white space, Base64, constant-time comparison.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nalvo::accounts {

bool is_valid_utf8(std::string_view s);
// Each invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view s);
bool is_unicode_white_space(char32_t c);
// Calls fn(code point, byte offset, byte length) for each character of valid UTF-8.
template <typename Fn>
void for_each_code_point(std::string_view s, Fn fn);

std::string base64_encode(std::string_view bytes);
// nullopt for text that is not standard padded Base64.
std::optional<std::string> base64_decode(std::string_view text);

// Compares without an early exit, so the time taken says nothing about where
// the texts first differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// ---- inline ----

// Length of the UTF-8 sequence at s[i] and its code point; 0 when invalid.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t& cp);

template <typename Fn>
void for_each_code_point(std::string_view s, Fn fn) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    std::size_t n = utf8_sequence(s, i, cp);
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    fn(cp, i, n);
    i += n;
  }
}

}  // namespace nalvo::accounts
