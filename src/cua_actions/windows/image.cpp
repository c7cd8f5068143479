#include "cua_actions/windows/image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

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

// The PNG file: zlib at its fastest level with every row "up"-filtered (the
// row above predicts it). Desktop pictures are mostly flat areas, which this
// shrinks well at a fraction of the cost of a per-row filter search and a
// slower deflate; rows are filtered and compressed as they are produced.
Result<std::string> write_png(int width, int height, const RowSource& rows) {
  if (width <= 0 || height <= 0) return make_error("PNG encoding failed: empty picture");
  static constexpr unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  std::string out(reinterpret_cast<const char*>(kSignature), 8);
  size_t ihdr = open_chunk(out, "IHDR");
  put_u32(out, static_cast<std::uint32_t>(width));
  put_u32(out, static_cast<std::uint32_t>(height));
  out += static_cast<char>(8);  // bit depth
  out += static_cast<char>(6);  // colour type RGBA
  out.append(3, '\0');          // compression, filter method, no interlace
  close_chunk(out, ihdr);

  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return make_error(std::string("PNG encoding failed: ") + (zs.msg ? zs.msg : "deflateInit failed"));
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  const size_t raw_size = (row_bytes + 1) * static_cast<size_t>(height);
  size_t idat = open_chunk(out, "IDAT");
  const size_t data_start = out.size();
  // Room for the worst case, so deflate never waits for space.
  out.resize(data_start + deflateBound(&zs, static_cast<uLong>(raw_size)));

  std::vector<std::uint8_t> prev(row_bytes, 0), cur(row_bytes), filtered(row_bytes + 1);
  filtered[0] = 2;  // filter type "up"
  zs.next_out = reinterpret_cast<Bytef*>(out.data() + data_start);
  zs.avail_out = static_cast<uInt>(out.size() - data_start);
  int rc = Z_OK;
  for (int y = 0; y < height && rc == Z_OK; ++y) {
    rows(y, cur.data());
    for (size_t i = 0; i < row_bytes; ++i) filtered[i + 1] = static_cast<std::uint8_t>(cur[i] - prev[i]);
    std::swap(prev, cur);
    zs.next_in = filtered.data();
    zs.avail_in = static_cast<uInt>(filtered.size());
    rc = deflate(&zs, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_END && y + 1 == height) break;
    if (zs.avail_in != 0) rc = Z_BUF_ERROR;
  }
  const bool finished = rc == Z_STREAM_END;
  std::string zmsg = zs.msg ? zs.msg : "deflate did not finish";
  const size_t produced = zs.total_out;
  deflateEnd(&zs);
  if (!finished) return make_error("PNG encoding failed: " + zmsg);
  out.resize(data_start + produced);
  close_chunk(out, idat);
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

Result<std::string> encode_png(const std::uint8_t* rgba, int width, int height) {
  const size_t row_bytes = static_cast<size_t>(std::max(width, 0)) * 4;
  return write_png(width, height, [&](int y, std::uint8_t* o) {
    std::memcpy(o, rgba + static_cast<size_t>(y) * row_bytes, row_bytes);
  });
}

Result<std::string> encode_capture_png(const std::uint8_t* bgrx, ScreenSize screen) {
  const ScreenSize pic = picture_size(screen);
  return write_png(pic.width, pic.height, capture_rows(bgrx, screen));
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
