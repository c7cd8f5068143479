#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/secure_random.h"

namespace nalvo::platform {
namespace {

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

Error errno_error() { return make_error(std::strerror(errno)); }

}  // namespace

Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    auto r = secure_random_bytes(16);
    if (!r.ok()) return make_error(r.error());
    tmp = target;
    tmp += "." + hex(r.value()) + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return errno_error();
  }
  if (fd < 0) return make_error("could not create a temporary file beside " + target.string());
  auto fail = [&]() -> Status {
    Error e = errno_error();
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail();
  if (::close(fd) != 0) {
    fd = -1;
    return fail();
  }
  fd = -1;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail();
  // Make the rename itself durable.
  int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace nalvo::platform
