// What the updater needs of the operating system beyond process spawn, program
// lookup and the environment. Paths are UTF-8 text. The implementation is
// chosen by CMake (update_sys_posix.cpp, update_sys_windows.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace nalvo::platform::update_sys {

// UTF-8 text to a path and back, on every platform.
inline std::filesystem::path to_path(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }
inline std::string from_path(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

// Whether this build installs updates (Windows only).
bool installs_here();

// This process's id.
std::uint32_t current_pid();

// The fetching program: "curl.exe" on Windows, "curl" elsewhere.
const char* curl_program();

// The per-user temporary folder as the system reports it.
Result<std::string> temp_dir();

// Creates a new empty file `prefix` + random part + `suffix` in `dir`, failing
// rather than opening one that exists, and gives its path.
Result<std::string> create_unique_file(const std::string& dir, const std::string& prefix, const std::string& suffix);

// Creates `path` as a new file (fails when it exists), deletes it while still
// open, closes it. True when the creation succeeded.
bool probe_writable(const std::string& path);

// Whether `path` is absolute by this platform's rules (on Windows: a drive
// letter with a root, or a UNC path).
bool is_absolute_path(const std::string& path);

// The path joined with one more component, with the platform's separator.
std::string join_path(const std::string& dir, const std::string& name);

// Checks the file's code signature: valid, chaining to a trusted root, and
// signed by `publisher` (the signer certificate's simple display name).
// Fails with a sentence saying what is wrong.
Status verify_signature(const std::string& path, const std::string& publisher);

}  // namespace nalvo::platform::update_sys
