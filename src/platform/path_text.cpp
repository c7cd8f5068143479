/*
 * Works on the characters alone and never asks the file system, so ".." counts as an ordinary
 * name.
 */
#include "platform/path_text.h"

namespace nalvo::platform {

std::string PathText::join(std::string base, std::initializer_list<const char*> parts) const {
  for (const char* p : parts) {
    if (!base.empty() && base.back() != sep && base.back() != '/') base += sep;
    base += p;
  }
  return base;
}

std::optional<std::string> PathText::parent(const std::string& p) const {
  if (p.empty()) return std::nullopt;
  auto cut = p.find_last_of(sep == '\\' ? "\\/" : "/");
  if (cut == std::string::npos) return std::string();
  if (cut == 0) return p.substr(0, 1);
  // Keeps the separator: "C:\a" gives "C:\", as a bare "C:" means that drive's current folder.
  if (sep == '\\' && cut == 2 && p[1] == ':') return p.substr(0, 3);
  return p.substr(0, cut);
}

}  // namespace nalvo::platform
