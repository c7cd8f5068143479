// Environment variables as UTF-8, which system the program runs on, and
// which user runs it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nalvo::platform {

// nullopt when unset, or when the value is not valid Unicode.
std::optional<std::string> get_env(const std::string& name);
// Sets the variable (an empty value stays set and empty), or unsets it for
// nullopt. Not safe while another thread reads the environment.
void set_env(const std::string& name, const std::optional<std::string>& value);

// True in the Windows build: backslash paths, "where" and "taskkill".
bool is_windows();

// The user's languages, most preferred first: Linux as GLib lists them from
// LANGUAGE, LC_ALL, LC_MESSAGES and LANG ("zh_CN.UTF-8", "zh_CN", ..., "C");
// Windows the user's interface languages ("zh-CN").
std::vector<std::string> preferred_languages();

// Bytes that tell the user running the program from other users of this
// machine, the same on every run: the user id on Linux, the account name's
// UTF-16 bytes on Windows; empty when the system does not say. A port is
// worked out from them, so they stay as they are from version to version.
std::string user_key();

}  // namespace nalvo::platform
