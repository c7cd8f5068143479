/*
 * Fills a buffer from getrandom, asking again for the rest after a short read.
 */
#include "platform/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "common/errno_text.h"

namespace nalvo::platform {

Result<std::string> secure_random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      // A signal interrupted the call before any byte came, so `got` still holds.
      if (errno == EINTR) continue;
      return make_error(errno_text());
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

}  // namespace nalvo::platform
