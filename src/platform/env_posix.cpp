#include "platform/env.h"

#include <cstdlib>

namespace nalvo::platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace nalvo::platform
