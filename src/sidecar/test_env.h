// Environment changes for tests (set, empty, unset), and a temporary folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/env.h"

namespace nalvo::testing {

inline void set_env(const std::string& name, std::optional<std::string> value) { platform::set_env(name, value); }

inline std::filesystem::path temp_dir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() / ("nalvo-host-test-" + name);
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

}  // namespace nalvo::testing
