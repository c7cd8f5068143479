// Small text helpers of the accounts code: UTF-8 checks and repair, Unicode
// white space, constant-time comparison.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "common/utf8.h"

namespace nalvo::accounts {

// UTF-8 checks and repair are those of common/utf8.h.
using nalvo::is_unicode_white_space;
using nalvo::is_valid_utf8;
// Each ill-formed sequence becomes U+FFFD.
inline std::string utf8_lossy(std::string_view s) { return to_valid_utf8(s); }
// Calls fn(code point, byte offset, byte length) for each character; an
// ill-formed sequence is one U+FFFD spanning its bytes.
template <typename Fn>
void for_each_code_point(std::string_view s, Fn fn);

// Base64 is common/base64.h's.
using nalvo::base64_decode;
using nalvo::base64_encode;

// Compares without an early exit, so the time taken says nothing about where
// the texts first differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// ---- inline ----

template <typename Fn>
void for_each_code_point(std::string_view s, Fn fn) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    char32_t cp = next_code_point(s, i);
    fn(cp, at, i - at);
  }
}

}  // namespace nalvo::accounts
