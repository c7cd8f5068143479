#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "platform/log_file.h"

namespace nalvo::platform {
namespace {

std::string join(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string nalvo_dir(const std::string& home) { return join(home, ".nalvo"); }
std::string logs_dir(const std::string& home) { return join(nalvo_dir(home), "logs"); }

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
  do fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Group and other bits off a folder or file of the user's; one of someone
// else's is left as it is (the change would fail anyway).
void make_private(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) (void)::chmod(path.c_str(), mode);
}

bool make_folders(const std::string& home) {
  if (!home.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(home), ec);
  }
  for (const std::string& dir : {nalvo_dir(home), logs_dir(home)})
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return true;
}

bool reopen(Held& h, const std::string& home) {
  h.close_fd();
  h.home = home;
  h.path = log_file_path(home);
  int fd = open_append(h.path);
  if (fd < 0 && errno == ENOENT) {
    if (!make_folders(home)) return false;
    fd = open_append(h.path);
  }
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) (void)::fchmod(fd, 0600);
  make_private(nalvo_dir(home), 0700);
  make_private(logs_dir(home), 0700);
  h.fd = fd;
  h.dev = st.st_dev;
  h.ino = st.st_ino;
  return true;
}

// The path still names the open file: one stat, far cheaper than an open.
bool still_there(const Held& h) {
  struct stat st;
  return ::stat(h.path.c_str(), &st) == 0 && st.st_dev == h.dev && st.st_ino == h.ino;
}

}  // namespace

std::string log_file_path(const std::string& home) { return join(logs_dir(home), "app.log"); }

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

}  // namespace nalvo::platform
