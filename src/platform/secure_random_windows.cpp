/*
 * Fills the buffer with one BCryptGenRandom call; the system-preferred flag is what allows the
 * null algorithm handle.
 */
#include "platform/secure_random.h"

#include <windows.h>
#include <bcrypt.h>

#include "platform/win_text.h"

namespace nalvo::platform {

Result<std::string> secure_random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (n == 0) return out;
  NTSTATUS st = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                                BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // NTSTATUS errors have the top bit set, so they are negative here.
  if (st < 0) return make_error("the system's random source failed (status " + std::to_string(st) + ")");
  return out;
}

}  // namespace nalvo::platform
