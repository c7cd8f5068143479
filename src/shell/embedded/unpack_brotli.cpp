#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "shell/embedded/unpack.h"

namespace nalvo::embedded {

Result<std::string> unpack(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return make_error("brotli decoder could not be created");

  constexpr std::size_t kChunk = 4096;
  std::string out;
  out.reserve(stream.size());
  unsigned char in_buf[kChunk];
  unsigned char out_buf[kChunk];
  std::size_t pos = 0;
  std::size_t avail_in = 0;
  const unsigned char* next_in = in_buf;
  for (;;) {
    if (avail_in == 0 && pos < stream.size()) {
      avail_in = std::min(kChunk, stream.size() - pos);
      std::copy_n(stream.data() + pos, avail_in, in_buf);
      pos += avail_in;
      next_in = in_buf;
    }
    std::size_t avail_out = kChunk;
    unsigned char* next_out = out_buf;
    auto r = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out,
                                           nullptr);
    out.append(reinterpret_cast<const char*>(out_buf), kChunk - avail_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0 || pos != stream.size())
          return make_error("brotli stream followed by extra bytes");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (pos == stream.size()) return make_error("brotli stream is truncated");
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return make_error(std::string("brotli stream is damaged: ") +
                          BrotliDecoderErrorString(BrotliDecoderGetErrorCode(dec.get())));
    }
  }
}

bool unpack_available() { return true; }

}  // namespace nalvo::embedded
