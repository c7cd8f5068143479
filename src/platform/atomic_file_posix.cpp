/*
 * Reads a small file under a size cap, and replaces one by writing a temporary file beside it and
 * renaming that over the target. The order in the replacement matters: write, flush, close,
 * rename, then flush the folder. Until the rename, each failure leaves the target untouched.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "common/errno_text.h"
#include "platform/secure_random.h"

namespace nalvo::platform {
namespace {

// Reads errno, so it must be called before anything else can change it.
Error errno_error() { return make_error(errno_text()); }


}  // namespace

Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO without a writer would wait for one. O_NOFOLLOW:
  // a link is refused before its target (a device, say) is ever opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is a successful answer with no content, not an error.
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return make_error("it is a symbolic link, not a regular file");
    return errno_error();
  }
  // Closes the descriptor on each return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the one that is read.
  if (::fstat(fd, &st) != 0) return errno_error();
  if (!S_ISREG(st.st_mode)) return make_error("it is not a regular file");
  // Refuses early, before reading; a file of exactly max_bytes passes.
  if (static_cast<unsigned long long>(st.st_size) > max_bytes)
    return make_error("it is larger than " + std::to_string(max_bytes) + " bytes");
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (text.size() + static_cast<std::size_t>(n) > max_bytes)
      return make_error("it is larger than " + std::to_string(max_bytes) + " bytes");
    text.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  detail::remove_stale_temporaries(target);
  std::filesystem::path tmp;
  int fd = -1;
  // Only a name already taken leads to another try with new random digits, at most 8 in all; other
  // errors return at once.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    auto r = secure_random_hex(16);
    if (!r.ok()) return make_error(r.error());
    tmp = detail::temporary_name_for(target, r.value());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return errno_error();
  }
  if (fd < 0) return make_error("could not create a temporary file beside " + target.string());
  auto fail = [&]() -> Status {
    // The error is taken first, since close and unlink may overwrite errno.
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
    // write may take only part: of 10 bytes it may accept 4, and the next round offers the
    // remaining 6.
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename; otherwise a crash could leave the target's name on incomplete
  // content.
  if (::fsync(fd) != 0) return fail();
  if (::close(fd) != 0) {
    // The descriptor must not be closed a second time in fail, as its number may already belong to
    // another file.
    fd = -1;
    return fail();
  }
  fd = -1;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail();
  // Make the rename itself durable.
  int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The target is already replaced here, so failing to open or flush the folder is not reported.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace nalvo::platform
