// Random bytes from the operating system's cryptographic source.
#pragma once

#include <cstddef>
#include <string>

#include "common/result.h"

namespace nalvo::platform {

// `n` random bytes, or the system's error text. Any thread.
Result<std::string> secure_random_bytes(std::size_t n);

// `n` random bytes as 2n lower-case hex digits, e.g. for unguessable file names.
inline Result<std::string> secure_random_hex(std::size_t n) {
  auto bytes = secure_random_bytes(n);
  if (!bytes.ok()) return make_error(bytes.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char c : bytes.value()) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace nalvo::platform
