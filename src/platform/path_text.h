// Paths as text in either system's form, chosen by the caller rather than by
// the build, so one build can work out the other's paths (its tests do).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

namespace nalvo::platform {

struct PathText {
  char sep;  // '/' or '\\'; with '\\' a '/' separates as well

  // `base` with each part added after one separator; a separator already
  // ending `base` is kept as it is.
  std::string join(std::string base, std::initializer_list<const char*> parts) const;
  // The folder holding `path`: "" when it names no folder, the root for a
  // path right under it ("/", "C:\"); nullopt for an empty path.
  std::optional<std::string> parent(const std::string& path) const;
};

}  // namespace nalvo::platform
