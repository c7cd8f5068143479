// The one UTF-8 check of the program: text from outside (engine lines, request
// paths, file names, page bytes) is checked or repaired here before it is
// compared, hashed or written as JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace nalvo {

namespace utf8_detail {
// Length of the well-formed sequence at s[i], or 0; `bad` gets the length of
// its maximal ill-formed subpart (at least 1) when it is 0.
inline std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  std::size_t got = 0;
  for (std::size_t j = i + 1; got < need && j < s.size(); ++j, ++got) {
    auto b = static_cast<unsigned char>(s[j]);
    if (got == 0 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
  }
  if (got == need) return need + 1;
  bad = got + 1;
  return 0;
}
}  // namespace utf8_detail

// True when the bytes are well-formed UTF-8.
inline bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0, bad = 0; i < s.size();) {
    // Engine lines are mostly ASCII: eight bytes at a time while no high bit is set.
    std::uint64_t word;
    if (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    std::size_t n = utf8_detail::sequence_at(s, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

// The bytes with each ill-formed sequence (a maximal subpart, as in the
// Unicode standard's recommended practice) replaced by U+FFFD.
inline std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0, bad = 0; i < s.size();) {
    std::size_t n = utf8_detail::sequence_at(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

// The code point at s[i], advancing i past it; an ill-formed sequence gives
// U+FFFD and i moves past its maximal subpart, as in to_valid_utf8.
inline char32_t next_code_point(std::string_view s, std::size_t& i) {
  std::size_t bad = 0;
  std::size_t n = utf8_detail::sequence_at(s, i, bad);
  if (!n) {
    i += bad;
    return 0xFFFD;
  }
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  char32_t cp = n == 1 ? b(0) : n == 2 ? b(0) & 0x1F : n == 3 ? b(0) & 0x0F : b(0) & 0x07;
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(k) & 0x3F);
  i += n;
  return cp;
}

// The Unicode White_Space property (25 code points).
inline bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without White_Space at either end. Ill-formed bytes are content,
// never white space, and are kept as they are.
inline std::string_view trim_unicode_white_space(std::string_view s) {
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    if (!is_unicode_white_space(next_code_point(s, i))) {
      if (begin == s.size()) begin = at;
      end = i;
    }
  }
  if (begin == s.size()) return {};
  return s.substr(begin, end - begin);
}

// Appends the UTF-8 form of one code point (the caller has checked it is one).
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace nalvo
