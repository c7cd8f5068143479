// Unpacking of one stored stream: brotli (unpack_brotli.cpp, libbrotlidec), or
// zlib in the Windows build (unpack_zlib.cpp), which has no brotli library;
// its table is generated with zlib streams to match.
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

}  // namespace nalvo::embedded
