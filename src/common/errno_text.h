// The text of a C library error number, as every message of the host words
// it: the C library's own description ("Permission denied").
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace nalvo {

inline std::string errno_text(int err = errno) { return std::strerror(err); }

}  // namespace nalvo
