/*
 * Gives the updater its POSIX file and path helpers, while installing is reported as unavailable
 * and signature checks end in an error. File creation builds its candidate names with join_path
 * and random hex. Failures there come back as the system's text with the error number.
 */
#include "platform/update_sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/errno_text.h"
#include "platform/secure_random.h"

namespace nalvo::platform::update_sys {
namespace {

std::string os_error_text(int e) { return errno_text(e) + " (os error " + std::to_string(e) + ")"; }

}  // namespace

bool installs_here() { return false; }

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

const char* curl_program() { return "curl"; }

Result<std::string> temp_dir() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. Trailing slashes go, but a lone "/" stays: "/var/tmp//"
  // becomes "/var/tmp".
  std::string dir = t && *t ? t : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

Result<std::string> create_unique_file(const std::string& dir, const std::string& prefix, const std::string& suffix) {
  // Starts as EEXIST to enter the loop; only a name collision is tried again, at most 16 times.
  int e = EEXIST;
  for (int attempt = 0; attempt < 16 && e == EEXIST; ++attempt) {
    auto part = platform::secure_random_hex(16);
    if (!part.ok()) return make_error(part.error());
    std::string path = join_path(dir, prefix + part.value() + suffix);
    // O_EXCL makes an existing name fail, a symbolic link included; 0600 keeps the file to its
    // owner.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    e = errno;
  }
  return make_error(os_error_text(e));
}

bool probe_writable(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::unlink(path.c_str());
  ::close(fd);
  return true;
}

bool is_absolute_path(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

Status verify_signature(const std::string&, const std::string&) {
  return make_error("code signatures can only be checked by the Windows program");
}

}  // namespace nalvo::platform::update_sys
