/*
 * Answers env.h's questions about environment, languages and user from the C library and GLib,
 * keeping no state of its own.
 */
#include "platform/env.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>

#include "common/utf8.h"

namespace nalvo::platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

bool is_windows() { return false; }

std::string user_key() { return std::to_string(getuid()); }

std::vector<std::string> preferred_languages() {
  std::vector<std::string> out;
  // GLib owns this null-terminated array and its strings, so each name is copied out and nothing
  // is freed here.
  for (const char* const* name = g_get_language_names(); name && *name; ++name) out.emplace_back(*name);
  return out;
}

}  // namespace nalvo::platform
