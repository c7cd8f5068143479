/*
 * Answers every unpack() with an error, so no entry can be unpacked.
 */
#include "shell/embedded/unpack.h"

namespace nalvo::embedded {

Result<std::string> unpack(std::span<const unsigned char>, std::size_t) {
  return make_error("this build has no brotli decoder");
}

bool unpack_available() { return false; }

}  // namespace nalvo::embedded
