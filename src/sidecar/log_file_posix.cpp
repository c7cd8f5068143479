#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "sidecar/log_file.h"

namespace nalvo::sidecar {
namespace {

// The file held open, and what it was opened as. One lock around the check,
// the reopen and the write: a line never goes to a descriptor another thread
// is closing.
struct Held {
  std::mutex mu;
  std::string home;
  std::string path;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;

  void close_fd() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

Held& held() {
  static Held* h = new Held;  // lines may be logged while statics are destroyed
  return *h;
}

int open_append(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The path still names the open file: one stat, far cheaper than an open.
bool still_there(const Held& h) {
  struct stat st;
  return ::stat(h.path.c_str(), &st) == 0 && st.st_dev == h.dev && st.st_ino == h.ino;
}

bool reopen(Held& h, const std::string& home) {
  h.close_fd();
  h.home = home;
  const std::filesystem::path dir = log_folder(home);
  h.path = (dir / "app.log").string();
  int fd = open_append(h.path);
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return false;
    fd = open_append(h.path);
  }
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  h.fd = fd;
  h.dev = st.st_dev;
  h.ino = st.st_ino;
  return true;
}

}  // namespace

bool append_log_line(const std::string& home, std::string_view line) {
  Held& h = held();
  std::lock_guard lock(h.mu);
  if (h.fd < 0 || h.home != home || !still_there(h))
    if (!reopen(h, home)) return false;
  for (std::size_t done = 0; done < line.size();) {
    ssize_t n = ::write(h.fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      h.close_fd();  // the next line tries a fresh open
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void close_log_file() {
  Held& h = held();
  std::lock_guard lock(h.mu);
  h.close_fd();
}

}  // namespace nalvo::sidecar
