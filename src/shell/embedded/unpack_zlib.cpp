#include <zlib.h>

#include <algorithm>
#include <limits>

#include "shell/embedded/unpack.h"

namespace nalvo::embedded {

Result<std::string> unpack(std::span<const unsigned char> stream, std::size_t size_hint) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return make_error("zlib decoder could not be created");
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  // The table's streams are far below 4 GiB; a larger one is refused, not cut.
  if (stream.size() > std::numeric_limits<uInt>::max()) return make_error("zlib stream is too large");

  // Decoded straight into the result, which is sized once when the hint is right.
  constexpr std::size_t kMaxHint = std::size_t{64} << 20;
  std::string out;
  out.resize(std::max<std::size_t>({std::min(size_hint, kMaxHint), stream.size(), 4096}));
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const std::size_t room = std::min<std::size_t>(out.size() - used, std::numeric_limits<uInt>::max());
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(room);
    int r = inflate(&z, Z_NO_FLUSH);
    used += room - z.avail_out;
    switch (r) {
      case Z_STREAM_END:
        if (z.avail_in != 0) return make_error("zlib stream followed by extra bytes");
        out.resize(used);
        return out;
      case Z_OK:
        break;
      case Z_BUF_ERROR:
        // No progress with room left: the input ran out first.
        if (z.avail_out != 0) return make_error("zlib stream is truncated");
        break;
      default:
        return make_error(std::string("zlib stream is damaged: ") + (z.msg ? std::string(z.msg) : "error " + std::to_string(r)));
    }
  }
}

}  // namespace nalvo::embedded
