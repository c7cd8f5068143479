/*
 * Provides UTF-8 text services on top of ICU, which works on UTF-16. Most functions convert the
 * input to UTF-16, do their work there and convert back, so ill-formed input comes out with
 * replacement characters. The conversion helpers call ICU twice, first to measure and then to fill
 * a buffer of exactly that size. ICU failures are not reported to callers: the helpers fall back
 * to an empty text or to their unchanged input.
 */
#include "unicode.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <climits>
#include <memory>

namespace kinevo::unicode {
namespace {

// ICU takes int32_t lengths; larger texts are cut off by the request limit
// long before this, but never let a length wrap.
int32_t clamp_length(std::size_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

std::u16string to_utf16(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strFromUTF8WithSub(nullptr, 0, &needed, text.data(), clamp_length(text.size()), 0xFFFD, nullptr, &status);
  // With no buffer, ICU reports an overflow along with the needed length. That is the expected
  // outcome of measuring, so only other failures end the call.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  // ICU functions return at once when handed a failed status, so the overflow from measuring must
  // be cleared before the second call.
  status = U_ZERO_ERROR;
  // The buffer has no room for a terminator; ICU then sets a warning, which U_FAILURE does not
  // count as a failure.
  u_strFromUTF8WithSub(out.data(), needed, nullptr, text.data(), clamp_length(text.size()), 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status)) return {};
  return out;
}

std::string to_utf8(const char16_t* units, std::size_t count) {
  if (count == 0) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  // An unpaired surrogate has no UTF-8 form and is written as U+FFFD.
  u_strToUTF8WithSub(nullptr, 0, &needed, units, clamp_length(count), 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), needed, nullptr, units, clamp_length(count), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  return out;
}

std::string to_utf8(const std::u16string& s) { return to_utf8(s.data(), s.size()); }

// Composes sequences so that equivalent texts get equal units: "e" followed by U+0301, two units,
// becomes the single unit U+00E9.
std::u16string nfc(const std::u16string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* n = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status) || s.empty()) return s;
  int32_t needed = unorm2_normalize(n, s.data(), clamp_length(s.size()), nullptr, 0, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return s;
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  unorm2_normalize(n, s.data(), clamp_length(s.size()), out.data(), needed, &status);
  if (U_FAILURE(status)) return s;
  return out;
}

std::u16string lower16(const std::u16string& s) {
  if (s.empty()) return s;
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no Turkish or Lithuanian special cases.
  int32_t needed = u_strToLower(nullptr, 0, s.data(), clamp_length(s.size()), "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return s;
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(out.data(), needed, s.data(), clamp_length(s.size()), "", &status);
  if (U_FAILURE(status)) return s;
  return out;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  // Well-formed input is copied as it is; only ill-formed bytes take the round trip through
  // UTF-16, which puts in the replacements.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return to_utf8(to_utf16(bytes));
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int64_t length = static_cast<int64_t>(bytes.size());
  for (int64_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT moves i past the sequence it reads, which is why the loop has no increment, and sets
    // c negative for an ill-formed one. A zero byte is an ordinary character here, since the
    // length is explicit.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::u16string utf16_units(std::string_view text) { return to_utf16(text); }

std::vector<std::string> grapheme_clusters(std::string_view text) {
  std::vector<std::string> out;
  std::u16string s = to_utf16(text);
  if (s.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  // The iterator refers to the units of s instead of owning a copy. s is declared first, so it
  // outlives the iterator and must not change while it is in use.
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> it(
      ubrk_open(UBRK_CHARACTER, "", s.data(), clamp_length(s.size()), &status), &ubrk_close);
  if (U_FAILURE(status) || !it) {
    // Without a break iterator, one code point per character is the best left.
    for (std::size_t i = 0; i < s.size();) {
      // A surrogate pair is kept together as two units; a lone surrogate counts as one.
      std::size_t n = (U16_IS_LEAD(s[i]) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1])) ? 2 : 1;
      out.push_back(to_utf8(s.data() + i, n));
      i += n;
    }
    return out;
  }
  int32_t start = ubrk_first(it.get());
  // Each cluster lies between two neighbouring boundaries. For "e", U+0301, "x" the boundaries are
  // 0, 2 and 3, giving two clusters.
  for (int32_t end = ubrk_next(it.get()); end != UBRK_DONE; start = end, end = ubrk_next(it.get()))
    out.push_back(to_utf8(s.data() + start, static_cast<std::size_t>(end - start)));
  return out;
}

std::string lowercase(std::string_view text) { return to_utf8(lower16(to_utf16(text))); }

bool contains_canonical(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return false;
  // Both sides are normalised before units are compared. As a result "cafe" is not found in "cafe"
  // plus U+0301, whose last letter has been composed into a different unit.
  std::u16string h = nfc(to_utf16(haystack));
  std::u16string n = nfc(to_utf16(needle));
  // A failed conversion also gives an empty text, and find would report an empty needle at
  // position 0.
  if (n.empty()) return false;
  return h.find(n) != std::u16string::npos;
}

std::string trim_white_space(std::string_view text) {
  std::u16string s = to_utf16(text);
  std::size_t begin = 0, end = s.size();
  auto code_point_at = [&](std::size_t i, std::size_t& len) -> UChar32 {
    if (U16_IS_LEAD(s[i]) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1])) {
      len = 2;
      return U16_GET_SUPPLEMENTARY(s[i], s[i + 1]);
    }
    len = 1;
    return s[i];
  };
  while (begin < end) {
    std::size_t len;
    UChar32 c = code_point_at(begin, len);
    if (!u_isUWhiteSpace(c)) break;
    begin += len;
  }
  while (end > begin) {
    std::size_t i = end - 1, len = 1;
    // Walking backwards meets the trail unit first. The check against begin keeps the step back
    // inside the part that is still left.
    if (U16_IS_TRAIL(s[i]) && i > begin && U16_IS_LEAD(s[i - 1])) --i, len = 2;
    UChar32 c = len == 2 ? U16_GET_SUPPLEMENTARY(s[i], s[i + 1]) : s[i];
    if (!u_isUWhiteSpace(c)) break;
    end = i;
  }
  // When everything was white space, begin equals end and the result is empty.
  return to_utf8(s.data() + begin, end - begin);
}

}  // namespace kinevo::unicode
