/*
 * Lower-cases UTF-8 by way of UTF-16 and the invariant locale, so the user's language has no
 * effect; where a conversion yields nothing, the input is returned unchanged.
 */
#include "platform/text_case.h"

#include <windows.h>

#include "platform/win_text.h"

namespace nalvo::platform {

std::string unicode_to_lower(std::string_view utf8) {
  std::wstring w = win::widen(std::string(utf8));
  if (w.empty()) return std::string(utf8);
  // Without an output buffer the call only returns the length needed.
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), static_cast<int>(w.size()), nullptr, 0,
                        nullptr, nullptr, 0);
  if (n <= 0) return std::string(utf8);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                nullptr, 0);
  return win::narrow(out).value_or(std::string(utf8));
}

}  // namespace nalvo::platform
