/*
 * Resolves a bare program name by walking PATH from left to right; the first regular file this
 * process may execute wins.
 */
#include "platform/lookup.h"

#include <unistd.h>

#include <cstdlib>
#include <sys/stat.h>

namespace nalvo::platform {

std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string p = path;
  std::size_t start = 0;
  // The bound is inclusive: for "/a:/b" (size 5) end is 2, then 5, and start 6 stops the loop.
  while (start <= p.size()) {
    std::size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    // Empty and relative entries name the current folder: skipped.
    if (!dir.empty() && dir[0] == '/') {
      std::string cand = dir + "/" + name;
      struct stat st {};
      // Folders can pass X_OK too, hence the regular-file test.
      if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace nalvo::platform
