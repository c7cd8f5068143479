#include "cua_actions/windows/image.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <zlib.h>

#include "common/base64.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nalvo::cua_actions::windows {

int reduction_factor(ScreenSize screen) {
  int longer = std::max(screen.width, screen.height);
  if (longer <= 2200) return 1;
  if (longer <= 7679) return 2;
  return 4;
}

ScreenSize picture_size(ScreenSize screen) {
  int f = reduction_factor(screen);
  return {std::max(1, screen.width / f), std::max(1, screen.height / f)};
}

namespace {

static_assert(std::endian::native == std::endian::little, "the row filters read pixels as little-endian words");

using U8x16 = std::uint8_t __attribute__((vector_size(16)));
using U32x4 = std::uint32_t __attribute__((vector_size(16)));

// One picture row y from the capture: the mean of each f x f block (only the
// capture pixels that exist), as red, green, blue, 255.
template <int F>
void reduce_row(const std::uint8_t* bgrx, ScreenSize screen, int pic_width, int y, std::uint8_t* o) {
  const size_t stride = static_cast<size_t>(screen.width) * 4;
  const int y0 = y * F;
  const int rows = std::max(0, std::min(F, screen.height - y0));
  if constexpr (F == 2) {
    if (rows == 2 && pic_width * 2 <= screen.width) {
      // Whole 2 x 2 blocks, as on every screen of two or more pixels a side:
      // the four pixels' channels summed in 16-bit lanes of a word (blue and
      // red in one, green and the unused byte in the other), then halved twice.
      constexpr std::uint32_t kLanes = 0x00ff00ffu;
      const std::uint8_t* p = bgrx + static_cast<size_t>(y0) * stride;
      for (int x = 0; x < pic_width; ++x, p += 8, o += 4) {
        std::uint32_t px[4];
        std::memcpy(px, p, 8);
        std::memcpy(px + 2, p + stride, 8);
        std::uint32_t br = 0, gx = 0;
        for (std::uint32_t v : px) {
          br += v & kLanes;
          gx += (v >> 8) & kLanes;
        }
        br = (br >> 2) & kLanes;
        gx = (gx >> 2) & kLanes;
        const std::uint32_t rgba = (br >> 16) | ((gx & 0xffu) << 8) | ((br & 0xffu) << 16) | 0xff000000u;
        std::memcpy(o, &rgba, 4);
      }
      return;
    }
  }
  for (int x = 0; x < pic_width; ++x) {
    const int x0 = x * F;
    const int cols = std::max(0, std::min(F, screen.width - x0));
    unsigned b = 0, g = 0, r = 0;
    for (int dy = 0; dy < rows; ++dy) {
      const std::uint8_t* p = bgrx + (y0 + dy) * stride + static_cast<size_t>(x0) * 4;
      for (int dx = 0; dx < cols; ++dx, p += 4) {
        b += p[0];
        g += p[1];
        r += p[2];
      }
    }
    const unsigned n = std::max(1u, static_cast<unsigned>(rows * cols));
    o[0] = static_cast<std::uint8_t>(r / n);
    o[1] = static_cast<std::uint8_t>(g / n);
    o[2] = static_cast<std::uint8_t>(b / n);
    o[3] = 255;
    o += 4;
  }
}

template <>
void reduce_row<1>(const std::uint8_t* bgrx, ScreenSize screen, int pic_width, int y, std::uint8_t* o) {
  const std::uint8_t* p = bgrx + static_cast<size_t>(y) * screen.width * 4;
  for (int x = 0; x < pic_width; ++x, p += 4, o += 4) {
    o[0] = p[2];
    o[1] = p[1];
    o[2] = p[0];
    o[3] = 255;
  }
}

// Blue-green-red-x words to red-green-blue with the fourth byte cleared.
inline std::uint32_t bgrx_to_rgb0(std::uint32_t v) {
  return (v & 0x0000ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16);
}
inline U32x4 bgrx_to_rgb0(U32x4 v) { return (v & 0x0000ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16); }

// The "up" filter of one row: out[i] = cur[i] - above[i], 16 bytes at a time.
void up_filter(const std::uint8_t* cur, const std::uint8_t* above, size_t n, std::uint8_t* out) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    U8x16 c, a;
    std::memcpy(&c, cur + i, 16);
    std::memcpy(&a, above + i, 16);
    const U8x16 d = c - a;
    std::memcpy(out + i, &d, 16);
  }
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - above[i]);
}

// Writes a picture's lines as the PNG rows hold them: the filter type byte
// ("up": the row above predicts each byte), then row y less row y - 1 (row -1
// being zeros). One per worker: it may keep the row above.
class Lines {
 public:
  virtual ~Lines() = default;
  virtual void line(int y, std::uint8_t* out) = 0;
};
using LinesFactory = std::function<std::unique_ptr<Lines>()>;

// A picture already in RGBA rows.
class RgbaLines final : public Lines {
 public:
  RgbaLines(const std::uint8_t* rgba, int width) : rgba_(rgba), row_bytes_(static_cast<size_t>(width) * 4) {}
  void line(int y, std::uint8_t* out) override {
    out[0] = 2;
    const std::uint8_t* cur = rgba_ + static_cast<size_t>(y) * row_bytes_;
    if (y == 0)
      std::memcpy(out + 1, cur, row_bytes_);
    else
      up_filter(cur, cur - row_bytes_, row_bytes_, out + 1);
  }

 private:
  const std::uint8_t* rgba_;
  size_t row_bytes_;
};

// An unreduced capture: colour order, alpha and filter in one pass over two
// capture rows. The difference of two alpha bytes of 255 is 0.
class CaptureLines final : public Lines {
 public:
  CaptureLines(const std::uint8_t* bgrx, int width) : bgrx_(bgrx), width_(width) {}
  void line(int y, std::uint8_t* out) override {
    out[0] = 2;
    const size_t row_bytes = static_cast<size_t>(width_) * 4;
    const std::uint8_t* cur = bgrx_ + static_cast<size_t>(y) * row_bytes;
    std::uint8_t* o = out + 1;
    if (y == 0) {
      reduce_row<1>(bgrx_, {width_, 1}, width_, 0, o);
      return;
    }
    const std::uint8_t* above = cur - row_bytes;
    size_t i = 0;
    for (; i + 16 <= row_bytes; i += 16) {
      U8x16 c, a;
      std::memcpy(&c, cur + i, 16);
      std::memcpy(&a, above + i, 16);
      const U32x4 d = bgrx_to_rgb0(reinterpret_cast<U32x4>(c - a));
      std::memcpy(o + i, &d, 16);
    }
    for (; i < row_bytes; i += 4) {
      std::uint32_t c, a;
      std::memcpy(&c, cur + i, 4);
      std::memcpy(&a, above + i, 4);
      // Per-byte difference without borrows between the bytes.
      const std::uint32_t d = ((c | 0x80808080u) - (a & 0x7f7f7f7fu)) ^ ((c ^ ~a) & 0x80808080u);
      const std::uint32_t v = bgrx_to_rgb0(d);
      std::memcpy(o + i, &v, 4);
    }
  }

 private:
  const std::uint8_t* bgrx_;
  int width_;
};

// A reduced capture: each row reduced once into a buffer, kept as the next
// row's "above".
template <int F>
class ReducedLines final : public Lines {
 public:
  ReducedLines(const std::uint8_t* bgrx, ScreenSize screen)
      : bgrx_(bgrx), screen_(screen), width_(picture_size(screen).width),
        cur_(static_cast<size_t>(width_) * 4), above_(cur_.size()) {}
  void line(int y, std::uint8_t* out) override {
    out[0] = 2;
    if (y == 0)
      std::fill(above_.begin(), above_.end(), 0);
    else if (y != next_)
      reduce_row<F>(bgrx_, screen_, width_, y - 1, above_.data());
    reduce_row<F>(bgrx_, screen_, width_, y, cur_.data());
    up_filter(cur_.data(), above_.data(), cur_.size(), out + 1);
    std::swap(cur_, above_);
    next_ = y + 1;
  }

 private:
  const std::uint8_t* bgrx_;
  ScreenSize screen_;
  int width_;
  int next_ = -1;  // the row whose "above" is in above_
  std::vector<std::uint8_t> cur_, above_;
};

LinesFactory capture_lines(const std::uint8_t* bgrx, ScreenSize screen) {
  switch (reduction_factor(screen)) {
    case 1:
      return [=]() -> std::unique_ptr<Lines> { return std::make_unique<CaptureLines>(bgrx, screen.width); };
    case 2:
      return [=]() -> std::unique_ptr<Lines> { return std::make_unique<ReducedLines<2>>(bgrx, screen); };
    default:
      return [=]() -> std::unique_ptr<Lines> { return std::make_unique<ReducedLines<4>>(bgrx, screen); };
  }
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

// Where the file goes, in order, piece by piece.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const std::uint8_t* data, size_t size) = 0;
};

class StringSink final : public Sink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void write(const std::uint8_t* data, size_t size) override {
    out_.append(reinterpret_cast<const char*>(data), size);
  }

 private:
  std::string& out_;
};

// Base64 text appended to a string as the PNG's bytes come.
class Base64Sink final : public Sink {
 public:
  explicit Base64Sink(std::string& out) : appender_(out) {}
  void write(const std::uint8_t* data, size_t size) override { appender_.write(data, size); }
  void finish() { appender_.finish(); }

 private:
  Base64Appender appender_;
};

// The picture's rows are cut into a fixed number of bands, by its height
// alone, so the file is the same whatever the number of workers.
constexpr int kMaxBands = 32;
constexpr int kMinBandRows = 16;

int band_count(int height) { return std::clamp(height / kMinBandRows, 1, kMaxBands); }

// Adler-32 of the filtered rows, 16 bytes a step: zlib's own goes a byte at
// a time and took 6% of the encoding. Per step of 16 bytes b0..b15,
// s2 grows by 16 * s1 + 16 * b0 + 15 * b1 + ... + b15 and s1 by their sum;
// the running sums of s1 are kept per lane and folded in once per block.
uLong adler32_rows(uLong adler, const std::uint8_t* p, size_t n) {
#if defined(__SSE2__)
  constexpr std::uint32_t kBase = 65521;
  std::uint64_t s1 = adler & 0xffff, s2 = (adler >> 16) & 0xffff;
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weights_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  auto lanes = [](__m128i v) {
    alignas(16) std::uint32_t l[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), v);
    return std::uint64_t{l[0]} + l[1] + l[2] + l[3];
  };
  while (n >= 16) {
    // 1024 steps: the lanes stay far from 2^32 even for bytes of 255.
    const size_t steps = std::min<size_t>(n / 16, 1024);
    __m128i sums = zero, prefix = zero, weighted = zero;
    for (size_t i = 0; i < steps; ++i, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      prefix = _mm_add_epi32(prefix, sums);
      sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_lo));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_hi));
    }
    n -= steps * 16;
    s2 = (s2 + steps * 16 * s1 + 16 * lanes(prefix) + lanes(weighted)) % kBase;
    s1 = (s1 + lanes(sums)) % kBase;
  }
  for (; n > 0; --n, ++p) {
    s1 += *p;
    s2 += s1;
  }
  return static_cast<uLong>(((s2 % kBase) << 16) | (s1 % kBase));
#else
  return adler32(adler, p, static_cast<uInt>(n));
#endif
}

// Rows fed to deflate at once: fewer calls, and the Adler-32 runs over a
// block that stays in cache.
constexpr int kRowsPerFeed = 8;

// One band as a whole IDAT chunk: its length and type, raw deflate of its
// filtered rows ending on a byte boundary (a sync flush; the last band's
// final block instead; the first band begins with the zlib header), and room
// for the CRC and, in the last band, the Adler-32 trailer. Not zero-filled:
// only the bytes deflate writes are ever touched.
struct Chunk {
  std::unique_ptr<std::uint8_t[]> bytes;
  size_t capacity = 0;
  size_t size = 0;  // length, type and data so far
  uLong crc = 0;    // of type and data
};

// Per band: the Adler-32 of its filtered rows and their length, joined in
// band order for the stream's trailer.
struct BandSum {
  uLong adler = 1;
  uLong raw = 0;
};

// A worker's deflate state, reset for each of its bands: its allocations,
// several hundred KiB, are made and first touched once per worker.
class BandEncoder {
 public:
  BandEncoder() { ok_ = deflateInit2(&zs_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~BandEncoder() {
    if (ok_) deflateEnd(&zs_);
  }
  BandEncoder(const BandEncoder&) = delete;
  BandEncoder& operator=(const BandEncoder&) = delete;

  // Empty on success, else the reason.
  std::string encode(int width, int y0, int y1, bool first, bool last, Lines& lines, Chunk& chunk,
                     BandSum& sum);

 private:
  z_stream zs_{};
  bool ok_ = false;
  std::vector<std::uint8_t> feed_;
};

std::string BandEncoder::encode(int width, int y0, int y1, bool first, bool last, Lines& lines, Chunk& chunk,
                                BandSum& sum) {
  if (!ok_) return zs_.msg ? zs_.msg : "deflateInit failed";
  if (deflateReset(&zs_) != Z_OK) return "deflateReset failed";
  const size_t line = static_cast<size_t>(width) * 4 + 1;
  sum.raw = static_cast<uLong>(line * static_cast<size_t>(y1 - y0));
  sum.adler = 1;
  std::uint8_t* out = chunk.bytes.get();
  std::memcpy(out + 4, "IDAT", 4);
  size_t at = 8;
  if (first) {
    // 32 KiB window, fastest level.
    out[at++] = 0x78;
    out[at++] = 0x01;
  }
  // Room for the worst case and the flush marker, so deflate never waits
  // for space; the CRC and trailer stay outside it.
  zs_.next_out = out + at;
  zs_.avail_out = static_cast<uInt>(chunk.capacity - at - 8);
  feed_.resize(line * kRowsPerFeed);
  int rc = Z_OK;
  for (int y = y0; y < y1;) {
    const int n = std::min(kRowsPerFeed, y1 - y);
    for (int k = 0; k < n; ++k, ++y) lines.line(y, feed_.data() + k * line);
    const uInt len = static_cast<uInt>(line * n);
    sum.adler = adler32_rows(sum.adler, feed_.data(), len);
    zs_.next_in = feed_.data();
    zs_.avail_in = len;
    const bool end = y == y1;
    rc = deflate(&zs_, !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
    if (end) {
      if (last ? rc != Z_STREAM_END : rc != Z_OK || zs_.avail_out == 0)
        return zs_.msg ? zs_.msg : "deflate did not finish";
    } else if (rc != Z_OK || zs_.avail_in != 0) {
      return zs_.msg ? zs_.msg : "deflate ran out of room";
    }
  }
  chunk.size = at + zs_.total_out;
  // While the band is still in cache.
  chunk.crc = crc32(0L, out + 4, static_cast<uInt>(chunk.size - 4));
  return {};
}

// Bands done by the workers, passed to the sink in band order as soon as
// every band before them is: whichever worker finishes the next one writes
// it and any done after it, and their buffers go back for later bands.
class InOrder {
 public:
  InOrder(int bands, Sink& sink, size_t chunk_room)
      : sink_(sink), room_(chunk_room), done_(static_cast<size_t>(bands)), sums_(static_cast<size_t>(bands)) {}

  std::unique_ptr<Chunk> take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<Chunk> c = std::move(free_.back());
        free_.pop_back();
        return c;
      }
    }
    auto c = std::make_unique<Chunk>();
    c->bytes.reset(new std::uint8_t[room_]);
    c->capacity = room_;
    return c;
  }

  BandSum& sum(int band) { return sums_[static_cast<size_t>(band)]; }

  void fail(std::string why) {
    std::lock_guard lock(mutex_);
    if (error_.empty()) error_ = std::move(why);
  }

  void done(int band, std::unique_ptr<Chunk> chunk) {
    std::unique_lock lock(mutex_);
    done_[static_cast<size_t>(band)] = std::move(chunk);
    if (writing_) return;
    writing_ = true;
    while (next_ < done_.size() && done_[next_]) {
      std::unique_ptr<Chunk> c = std::move(done_[next_]);
      const bool last = ++next_ == done_.size();
      lock.unlock();
      write(*c, last);
      lock.lock();
      free_.push_back(std::move(c));
    }
    writing_ = false;
  }

  // Every band written, or the first failure.
  std::string result() const {
    std::lock_guard lock(mutex_);
    if (!error_.empty()) return error_;
    return next_ == done_.size() ? std::string() : "a band was not encoded";
  }

 private:
  void write(Chunk& c, bool last) {
    std::uint8_t* b = c.bytes.get();
    if (last) {
      // The stream's Adler-32, of all rows: every band's is in by now.
      uLong adler = 1;
      for (const BandSum& s : sums_) adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.raw));
      put_u32(b + c.size, static_cast<std::uint32_t>(adler));
      c.crc = crc32(c.crc, b + c.size, 4);
      c.size += 4;
    }
    put_u32(b, static_cast<std::uint32_t>(c.size - 8));
    put_u32(b + c.size, static_cast<std::uint32_t>(c.crc));
    sink_.write(b, c.size + 4);
  }

  Sink& sink_;
  const size_t room_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Chunk>> done_;
  std::vector<BandSum> sums_;
  std::vector<std::unique_ptr<Chunk>> free_;
  size_t next_ = 0;
  bool writing_ = false;
  std::string error_;
};

void write_chunk(Sink& sink, const char type[4], const std::uint8_t* data, std::uint32_t len) {
  std::uint8_t head[8];
  put_u32(head, len);
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0L, head + 4, 4);
  if (len > 0) crc = crc32(crc, data, len);
  std::uint8_t tail[4];
  put_u32(tail, static_cast<std::uint32_t>(crc));
  sink.write(head, 8);
  sink.write(data, len);
  sink.write(tail, 4);
}

// The PNG file: zlib at its fastest level with every row "up"-filtered (the
// row above predicts it). Desktop pictures are mostly flat areas, which this
// shrinks well at a fraction of the cost of a per-row filter search and a
// slower deflate. The bands are filtered and deflated by up to `workers`
// threads, each its own band at a time, each band one IDAT chunk of one zlib
// stream, written out in order while later bands are still being made.
std::string write_png(int width, int height, const LinesFactory& make_lines, int workers, Sink& sink) {
  if (width <= 0 || height <= 0) return "empty picture";
  const int bands = band_count(height);
  if (workers <= 0) workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  workers = std::min(workers, bands);

  static constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  sink.write(kSignature, 8);
  std::uint8_t ihdr[13];
  put_u32(ihdr, static_cast<std::uint32_t>(width));
  put_u32(ihdr + 4, static_cast<std::uint32_t>(height));
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 6;   // colour type RGBA
  ihdr[10] = 0;  // compression
  ihdr[11] = 0;  // filter method
  ihdr[12] = 0;  // no interlace
  write_chunk(sink, "IHDR", ihdr, 13);

  // A chunk's most: length and type, zlib header, zlib's bound for any
  // settings, the flush marker, trailer and CRC.
  const int max_rows = (height + bands - 1) / bands;
  const size_t max_raw = (static_cast<size_t>(width) * 4 + 1) * static_cast<size_t>(max_rows);
  InOrder order(bands, sink, 8 + 2 + deflateBound(Z_NULL, static_cast<uLong>(max_raw)) + 16 + 4 + 4);
  std::atomic<int> next{0};
  auto work = [&] {
    try {
      BandEncoder encoder;
      std::unique_ptr<Lines> lines = make_lines();
      for (int b; (b = next.fetch_add(1, std::memory_order_relaxed)) < bands;) {
        const int y0 = static_cast<int>(static_cast<long long>(height) * b / bands);
        const int y1 = static_cast<int>(static_cast<long long>(height) * (b + 1) / bands);
        std::unique_ptr<Chunk> chunk = order.take();
        std::string error = encoder.encode(width, y0, y1, b == 0, b + 1 == bands, *lines, *chunk, order.sum(b));
        if (!error.empty()) {
          order.fail(std::move(error));
          next.store(bands);
          return;
        }
        order.done(b, std::move(chunk));
      }
    } catch (const std::bad_alloc&) {
      order.fail("out of memory");
      next.store(bands);
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(static_cast<size_t>(workers - 1));
    try {
      for (int i = 1; i < workers; ++i) threads.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the ones there are do every band.
    }
    work();
  }
  if (std::string error = order.result(); !error.empty()) return error;
  write_chunk(sink, "IEND", nullptr, 0);
  return {};
}

// What a PNG file of the picture likely takes, to reserve its text at once:
// desktop pictures shrink to well under a quarter; more only grows the string.
size_t likely_png_size(ScreenSize pic) {
  return static_cast<size_t>(pic.width) * 4 * static_cast<size_t>(pic.height) / 4 + 4096;
}

Result<std::string> png_string(int width, int height, const LinesFactory& lines, int workers) {
  std::string out;
  if (width > 0 && height > 0) out.reserve(likely_png_size({width, height}));
  StringSink sink(out);
  if (std::string error = write_png(width, height, lines, workers, sink); !error.empty())
    return make_error("PNG encoding failed: " + error);
  return out;
}

}  // namespace

std::vector<std::uint8_t> reduce_to_rgba(const std::uint8_t* bgrx, ScreenSize screen) {
  const ScreenSize pic = picture_size(screen);
  const size_t row_bytes = static_cast<size_t>(pic.width) * 4;
  std::vector<std::uint8_t> out(row_bytes * pic.height);
  for (int y = 0; y < pic.height; ++y) {
    std::uint8_t* o = out.data() + y * row_bytes;
    switch (reduction_factor(screen)) {
      case 1:
        reduce_row<1>(bgrx, screen, pic.width, y, o);
        break;
      case 2:
        reduce_row<2>(bgrx, screen, pic.width, y, o);
        break;
      default:
        reduce_row<4>(bgrx, screen, pic.width, y, o);
    }
  }
  return out;
}

Result<std::string> encode_png(const std::uint8_t* rgba, int width, int height, int workers) {
  return png_string(
      width, height, [=]() -> std::unique_ptr<Lines> { return std::make_unique<RgbaLines>(rgba, width); }, workers);
}

Result<std::string> encode_capture_png(const std::uint8_t* bgrx, ScreenSize screen, int workers) {
  const ScreenSize pic = picture_size(screen);
  return png_string(pic.width, pic.height, capture_lines(bgrx, screen), workers);
}

Result<std::string> encode_capture_data_url(const std::uint8_t* bgrx, ScreenSize screen, int workers) {
  const ScreenSize pic = picture_size(screen);
  std::string url = "data:image/png;base64,";
  url.reserve(url.size() + (likely_png_size(pic) + 2) / 3 * 4);
  Base64Sink sink(url);
  if (std::string error = write_png(pic.width, pic.height, capture_lines(bgrx, screen), workers, sink);
      !error.empty())
    return make_error("PNG encoding failed: " + error);
  sink.finish();
  return url;
}

}  // namespace nalvo::cua_actions::windows
