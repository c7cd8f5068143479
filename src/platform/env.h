// Environment variables as UTF-8, and which system the program runs on.
#pragma once

#include <optional>
#include <string>

namespace nalvo::platform {

// nullopt when unset, or when the value is not valid Unicode.
std::optional<std::string> get_env(const std::string& name);
// Sets the variable (an empty value stays set and empty), or unsets it for
// nullopt. Not safe while another thread reads the environment.
void set_env(const std::string& name, const std::optional<std::string>& value);

// True in the Windows build: backslash paths, "where" and "taskkill".
bool is_windows();

}  // namespace nalvo::platform
