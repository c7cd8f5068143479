// Unpacking of one stored brotli stream. unpack_brotli.cpp uses libbrotlidec;
// builds without the decoder (the mingw build has no brotli library) link
// unpack_standin.cpp, which fails every stream.
#pragma once

#include <span>
#include <string>

#include "common/result.h"

namespace nalvo::embedded {

// The whole stream unpacked into a new buffer, or an error text when the
// stream is damaged, truncated or followed by extra bytes. size_hint is the
// expected unpacked size (the buffer is made that size at once); any value
// gives the same result.
Result<std::string> unpack(std::span<const unsigned char> stream, std::size_t size_hint = 0);

// Whether this build can unpack at all.
bool unpack_available();

}  // namespace nalvo::embedded
