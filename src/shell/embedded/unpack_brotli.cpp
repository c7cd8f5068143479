/*
 * Decodes a brotli stream in a loop that writes straight into the result string and doubles it
 * when full. The string is cut to the bytes really written before it is returned.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "shell/embedded/unpack.h"

namespace nalvo::embedded {

Result<std::string> unpack(std::span<const unsigned char> stream, std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return make_error("brotli decoder could not be created");

  // Decoded straight into the result, which is sized once when the hint is right.
  constexpr std::size_t kMaxHint = std::size_t{64} << 20;
  std::string out;
  // The cap of 64 MiB keeps a wrong hint from forcing a huge allocation; the minimum of 4096 keeps
  // the size above zero, without which doubling would never make room.
  out.resize(std::max<std::size_t>({std::min(size_hint, kMaxHint), stream.size(), 4096}));
  std::size_t used = 0;
  std::size_t avail_in = stream.size();
  const unsigned char* next_in = stream.data();
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    std::size_t avail_out = out.size() - used;
    // Worked out anew each round, since resizing may move the buffer.
    auto* next_out = reinterpret_cast<unsigned char*>(out.data() + used);
    auto r = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    used = out.size() - avail_out;
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return make_error("brotli stream followed by extra bytes");
        out.resize(used);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      // The whole stream was handed over at the start, so there is no more input to give.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return make_error("brotli stream is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return make_error(std::string("brotli stream is damaged: ") +
                          BrotliDecoderErrorString(BrotliDecoderGetErrorCode(dec.get())));
    }
  }
}

}  // namespace nalvo::embedded
