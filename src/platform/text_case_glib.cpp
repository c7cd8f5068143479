/*
 * Lower-cases UTF-8 through GLib, falling back to changing only A to Z when the text does not
 * validate.
 */
#include "platform/text_case.h"

#include <glib.h>

namespace nalvo::platform {

std::string unicode_to_lower(std::string_view utf8) {
  // Given a length, this also rejects NUL bytes, so the C string from g_utf8_strdown is not cut
  // short.
  if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) {
    std::string out(utf8);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  gchar* low = g_utf8_strdown(utf8.data(), static_cast<gssize>(utf8.size()));
  std::string out(low);
  g_free(low);
  return out;
}

}  // namespace nalvo::platform
