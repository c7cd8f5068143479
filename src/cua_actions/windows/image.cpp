#include "cua_actions/windows/image.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include <zlib.h>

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

// One picture row y from the capture: the mean of each f x f block (only the
// capture pixels that exist), as red, green, blue, 255.
template <int F>
void reduce_row(const std::uint8_t* bgrx, ScreenSize screen, int pic_width, int y, std::uint8_t* o) {
  const size_t stride = static_cast<size_t>(screen.width) * 4;
  const int y0 = y * F;
  const int rows = std::max(0, std::min(F, screen.height - y0));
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

using RowSource = std::function<void(int y, std::uint8_t* rgba_row)>;

RowSource capture_rows(const std::uint8_t* bgrx, ScreenSize screen) {
  const int w = picture_size(screen).width;
  switch (reduction_factor(screen)) {
    case 1:
      return [=](int y, std::uint8_t* o) { reduce_row<1>(bgrx, screen, w, y, o); };
    case 2:
      return [=](int y, std::uint8_t* o) { reduce_row<2>(bgrx, screen, w, y, o); };
    default:
      return [=](int y, std::uint8_t* o) { reduce_row<4>(bgrx, screen, w, y, o); };
  }
}

void put_u32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

// Appends one chunk whose data already sits at out[start + 8 ...]; fills in
// its length and type and appends its CRC.
void close_chunk(std::string& out, size_t start) {
  const auto len = static_cast<std::uint32_t>(out.size() - start - 8);
  for (int i = 0; i < 4; ++i) out[start + i] = static_cast<char>(len >> (24 - 8 * i));
  const auto* type_and_data = reinterpret_cast<const Bytef*>(out.data() + start + 4);
  put_u32(out, static_cast<std::uint32_t>(crc32(0L, type_and_data, len + 4)));
}

size_t open_chunk(std::string& out, const char type[4]) {
  size_t start = out.size();
  out.append(4, '\0');
  out.append(type, 4);
  return start;
}

// The picture's rows are cut into a fixed number of bands, by its height
// alone, so the file is the same whatever the number of workers.
constexpr int kMaxBands = 32;
constexpr int kMinBandRows = 16;

int band_count(int height) { return std::clamp(height / kMinBandRows, 1, kMaxBands); }

// One band's share of the zlib stream: raw deflate of its filtered rows,
// ending on a byte boundary (a sync flush; the last band's final block
// instead), with the Adler-32 of those rows and the CRC of the bytes made.
struct Band {
  std::unique_ptr<Bytef[]> data;  // not zero-filled: deflate writes it
  size_t size = 0;
  uLong raw = 0;
  uLong adler = 1;
  uLong crc = 0;
  std::string error;
};

// Rows fed to deflate at once: fewer calls, and the Adler-32 runs over a
// block that stays in cache.
constexpr int kRowsPerFeed = 8;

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

  void encode(int width, int y0, int y1, bool last, const RowSource& rows, Band& band);

 private:
  z_stream zs_{};
  bool ok_ = false;
  std::vector<std::uint8_t> prev_, cur_, feed_;
};

void BandEncoder::encode(int width, int y0, int y1, bool last, const RowSource& rows, Band& band) {
  if (!ok_) {
    band.error = zs_.msg ? zs_.msg : "deflateInit failed";
    return;
  }
  if (deflateReset(&zs_) != Z_OK) {
    band.error = "deflateReset failed";
    return;
  }
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  const size_t line = row_bytes + 1;
  band.raw = static_cast<uLong>(line * static_cast<size_t>(y1 - y0));
  // Room for the worst case and the flush marker, so deflate never waits
  // for space; only the pages it writes are ever touched.
  const size_t room = deflateBound(&zs_, band.raw) + 16;
  band.data.reset(new Bytef[room]);
  zs_.next_out = band.data.get();
  zs_.avail_out = static_cast<uInt>(room);

  prev_.resize(row_bytes);
  cur_.resize(row_bytes);
  feed_.resize(line * kRowsPerFeed);
  // The "up" filter reads the row above, also across the band's top edge.
  if (y0 > 0)
    rows(y0 - 1, prev_.data());
  else
    std::fill(prev_.begin(), prev_.end(), 0);
  int rc = Z_OK;
  for (int y = y0; y < y1 && rc == Z_OK;) {
    const int n = std::min(kRowsPerFeed, y1 - y);
    for (int k = 0; k < n; ++k, ++y) {
      std::uint8_t* f = feed_.data() + k * line;
      rows(y, cur_.data());
      f[0] = 2;  // filter type "up"
      const std::uint8_t* c = cur_.data();
      const std::uint8_t* p = prev_.data();
      for (size_t i = 0; i < row_bytes; ++i) f[i + 1] = static_cast<std::uint8_t>(c[i] - p[i]);
      std::swap(prev_, cur_);
    }
    const uInt len = static_cast<uInt>(line * n);
    band.adler = adler32(band.adler, feed_.data(), len);
    zs_.next_in = feed_.data();
    zs_.avail_in = len;
    const bool end = y == y1;
    rc = deflate(&zs_, !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
    if (end && (last ? rc == Z_STREAM_END : rc == Z_OK && zs_.avail_out != 0)) {
      rc = Z_STREAM_END;
      break;
    }
    if (zs_.avail_in != 0 || rc != Z_OK) rc = rc == Z_OK ? Z_BUF_ERROR : rc;
  }
  if (rc != Z_STREAM_END) band.error = zs_.msg ? zs_.msg : "deflate did not finish";
  band.size = zs_.total_out;
  band.crc = crc32(0L, band.data.get(), static_cast<uInt>(band.size));
}

// The PNG file: zlib at its fastest level with every row "up"-filtered (the
// row above predicts it). Desktop pictures are mostly flat areas, which this
// shrinks well at a fraction of the cost of a per-row filter search and a
// slower deflate. The bands are filtered and deflated by up to `workers`
// threads, each its own band at a time, and joined into one zlib stream.
Result<std::string> write_png(int width, int height, const RowSource& rows, int workers) {
  if (width <= 0 || height <= 0) return make_error("PNG encoding failed: empty picture");
  const int bands = band_count(height);
  if (workers <= 0) workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  workers = std::min(workers, bands);

  std::vector<Band> out_bands(static_cast<size_t>(bands));
  std::atomic<int> next{0};
  auto work = [&] {
    BandEncoder encoder;
    for (int b; (b = next.fetch_add(1, std::memory_order_relaxed)) < bands;) {
      const int y0 = static_cast<int>(static_cast<long long>(height) * b / bands);
      const int y1 = static_cast<int>(static_cast<long long>(height) * (b + 1) / bands);
      encoder.encode(width, y0, y1, b + 1 == bands, rows, out_bands[static_cast<size_t>(b)]);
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

  size_t idat_len = 2 + 4;
  for (const Band& b : out_bands) {
    if (!b.error.empty()) return make_error("PNG encoding failed: " + b.error);
    idat_len += b.size;
  }

  static constexpr unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  std::string out;
  out.reserve(8 + 25 + 12 + idat_len + 12);
  out.append(reinterpret_cast<const char*>(kSignature), 8);
  size_t ihdr = open_chunk(out, "IHDR");
  put_u32(out, static_cast<std::uint32_t>(width));
  put_u32(out, static_cast<std::uint32_t>(height));
  out += static_cast<char>(8);  // bit depth
  out += static_cast<char>(6);  // colour type RGBA
  out.append(3, '\0');          // compression, filter method, no interlace
  close_chunk(out, ihdr);

  // IDAT: the zlib header (32 KiB window, fastest level), the bands' deflate
  // data and the Adler-32 of all rows; its CRC joined from the bands' own.
  put_u32(out, static_cast<std::uint32_t>(idat_len));
  const size_t idat_type = out.size();
  out.append("IDAT", 4);
  static constexpr char kZlibHeader[2] = {0x78, 0x01};
  out.append(kZlibHeader, 2);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + idat_type), 6);
  uLong adler = 1;
  for (const Band& b : out_bands) {
    out.append(reinterpret_cast<const char*>(b.data.get()), b.size);
    crc = crc32_combine(crc, b.crc, static_cast<z_off_t>(b.size));
    adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.raw));
  }
  const size_t trailer = out.size();
  put_u32(out, static_cast<std::uint32_t>(adler));
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + trailer), 4);
  put_u32(out, static_cast<std::uint32_t>(crc));
  size_t iend = open_chunk(out, "IEND");
  close_chunk(out, iend);
  return out;
}

}  // namespace

std::vector<std::uint8_t> reduce_to_rgba(const std::uint8_t* bgrx, ScreenSize screen) {
  const ScreenSize pic = picture_size(screen);
  const size_t row_bytes = static_cast<size_t>(pic.width) * 4;
  std::vector<std::uint8_t> out(row_bytes * pic.height);
  RowSource rows = capture_rows(bgrx, screen);
  for (int y = 0; y < pic.height; ++y) rows(y, out.data() + y * row_bytes);
  return out;
}

Result<std::string> encode_png(const std::uint8_t* rgba, int width, int height, int workers) {
  const size_t row_bytes = static_cast<size_t>(std::max(width, 0)) * 4;
  return write_png(
      width, height,
      [&](int y, std::uint8_t* o) { std::memcpy(o, rgba + static_cast<size_t>(y) * row_bytes, row_bytes); },
      workers);
}

Result<std::string> encode_capture_png(const std::uint8_t* bgrx, ScreenSize screen, int workers) {
  const ScreenSize pic = picture_size(screen);
  return write_png(pic.width, pic.height, capture_rows(bgrx, screen), workers);
}

void base64_append(std::string& out, const void* data, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = static_cast<const unsigned char*>(data);
  const size_t start = out.size();
  out.resize(start + (size + 2) / 3 * 4);
  char* o = out.data() + start;
  size_t i = 0;
  for (; i + 3 <= size; i += 3, o += 4) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (size - i == 1) {
    const std::uint32_t v = in[i] << 16;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = '=';
    o[3] = '=';
  } else if (size - i == 2) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = '=';
  }
}

std::string base64_encode(const void* data, size_t size) {
  std::string out;
  base64_append(out, data, size);
  return out;
}

}  // namespace nalvo::cua_actions::windows
