// Environment variables as UTF-8.
#pragma once

#include <optional>
#include <string>

namespace nalvo::platform {

// nullopt when unset, or when the value is not valid Unicode.
std::optional<std::string> get_env(const std::string& name);

}  // namespace nalvo::platform
