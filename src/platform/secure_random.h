// Random bytes from the operating system's cryptographic source.
#pragma once

#include <cstddef>
#include <string>

#include "common/result.h"

namespace nalvo::platform {

// `n` random bytes, or the system's error text. Any thread.
Result<std::string> secure_random_bytes(std::size_t n);

}  // namespace nalvo::platform
