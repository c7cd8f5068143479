/*
 * Checks the screenshot's picture in two stages. The reduction is compared with hand-worked values
 * and with block means computed a second way; the PNG files are then decoded, once by stb_image
 * and once chunk by chunk with zlib, and their pixels compared with what reduce_to_rgba gives. The
 * PNG tests thus rest on the Reduction tests: a wrong mean would show there, not here. The file
 * made by one worker is the reference for other worker counts and for the data URL. Noise comes
 * from fixed seeds, so a failure repeats.
 */
#include "cua_actions/windows/image.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include "common/base64.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>

namespace nalvo::cua_actions::windows {
namespace {

// The cases sit on both sides of each limit: 2200 and 2201, 7679 and 7680. 1440 x 2560 shows that
// the longer side decides, not the width. 2201 / 2 gives 1100, rounded down, and 7680 x 3 at
// factor 4 gives a height of 3 / 4 = 0, which is raised to 1.
TEST(Reduction, SizesAndFactors) {
  struct Case {
    int W, H, f, w, h;
  };
  const Case cases[] = {
      {1920, 1080, 1, 1920, 1080}, {2200, 1200, 1, 2200, 1200}, {2201, 1238, 2, 1100, 619},
      {3840, 2160, 2, 1920, 1080}, {1440, 2560, 2, 720, 1280},  {5120, 1440, 2, 2560, 720},
      {7679, 4319, 2, 3839, 2159}, {7680, 4320, 4, 1920, 1080}, {7680, 3, 4, 1920, 1},
      {1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reduction_factor({c.W, c.H}), c.f) << c.W << "x" << c.H;
    ScreenSize p = picture_size({c.W, c.H});
    EXPECT_EQ(p.width, c.w) << c.W << "x" << c.H;
    EXPECT_EQ(p.height, c.h) << c.W << "x" << c.H;
  }
}

// Rows follow each other with no padding, so pixel (x, y) starts at byte (y * W + x) * 4. The fill
// goes into all four bytes of a pixel, the unused one included.
std::vector<std::uint8_t> bgrx(int W, int H, std::uint8_t fill = 0) {
  return std::vector<std::uint8_t>(static_cast<size_t>(W) * H * 4, fill);
}

TEST(Reduction, AveragesBlocksRoundingDownAndDropsTheFourthByte) {
  // 2202 x 2 at f = 2: 1101 x 1 picture; the first block's blue values 0,1,1,1.
  const ScreenSize s{2202, 2};
  auto cap = bgrx(s.width, s.height, 0x77);
  // Points at the pixel's blue byte; [1] is green, [2] red and [3] the unused byte.
  auto at = [&](int x, int y) { return &cap[(static_cast<size_t>(y) * s.width + x) * 4]; };
  at(0, 0)[0] = 0;
  at(1, 0)[0] = 1;
  at(0, 1)[0] = 1;
  at(1, 1)[0] = 1;
  at(0, 0)[2] = 200;  // red 200,0,0,0 -> 50
  at(1, 0)[2] = 0;
  at(0, 1)[2] = 0;
  at(1, 1)[2] = 0;
  auto pic = reduce_to_rgba(cap.data(), s);
  ASSERT_EQ(pic.size(), 1101u * 4);
  EXPECT_EQ(pic[0], 50);    // red
  EXPECT_EQ(pic[1], 0x77);  // green
  EXPECT_EQ(pic[2], 0);     // blue: 3 / 4 rounded down
  EXPECT_EQ(pic[3], 255);   // alpha, whatever the capture's fourth byte
}

TEST(Reduction, EveryPixelIsTheMeanOfItsBlock) {
  // Noise up to 255 in every byte, odd and even sides, both factors.
  for (ScreenSize s : {ScreenSize{2202, 4}, ScreenSize{2203, 5}, ScreenSize{7681, 9}}) {
    auto cap = bgrx(s.width, s.height);
    std::uint32_t seed = 7;
    // Unsigned arithmetic wraps, so the sequence is well defined. Bits 16 to 23 are taken because
    // the low bits of such a generator repeat after a short period.
    for (auto& b : cap) b = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    const int f = reduction_factor(s);
    const ScreenSize pic = picture_size(s);
    const auto got = reduce_to_rgba(cap.data(), s);
    ASSERT_EQ(got.size(), static_cast<size_t>(pic.width) * pic.height * 4);
    for (int y = 0; y < pic.height; ++y)
      for (int x = 0; x < pic.width; ++x)
        for (int c = 0; c < 3; ++c) {
          // The sum is at most 16 * 255 = 4080. Index 2 - c turns the picture's red, green, blue
          // order into the capture's blue, green, red. At 7681 x 9 the factor is 4 and the picture
          // 1920 x 2, so column 7680 and row 8 must not enter any sum.
          unsigned sum = 0;
          for (int dy = 0; dy < f; ++dy)
            for (int dx = 0; dx < f; ++dx)
              sum += cap[((static_cast<size_t>(y) * f + dy) * s.width + x * f + dx) * 4 + (2 - c)];
          const std::uint8_t* p = &got[(static_cast<size_t>(y) * pic.width + x) * 4];
          ASSERT_EQ(p[c], sum / (f * f)) << s.width << "x" << s.height << " at " << x << "," << y << " channel " << c;
          ASSERT_EQ(p[3], 255);
        }
  }
}

TEST(Reduction, UnevenWidthLosesTheLastColumn) {
  const ScreenSize s{4001, 2};  // f = 2: 2000 columns from capture columns 0..3999
  auto cap = bgrx(s.width, s.height, 10);
  // Only the red of the last column, 4000, differs. The last picture pixel covers columns 3998 and
  // 3999 and must stay 10; a block shifted by one column would give 130.
  for (int y = 0; y < 2; ++y) cap[(static_cast<size_t>(y) * s.width + 4000) * 4 + 2] = 250;
  auto pic = reduce_to_rgba(cap.data(), s);
  ASSERT_EQ(pic.size(), 2000u * 4);
  EXPECT_EQ(pic[1999 * 4], 10);
}

TEST(Reduction, FactorFourAndUnreducedColourOrder) {
  const ScreenSize four{7680, 4};
  auto cap = bgrx(four.width, four.height, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) cap[(static_cast<size_t>(y) * four.width + x) * 4 + 1] = (x + y * 4) * 10;
  auto pic = reduce_to_rgba(cap.data(), four);
  EXPECT_EQ(pic[1], 75);  // mean of 0..150 step 10

  // At factor 1 only the byte order changes: 1, 2, 3, 9 becomes 3, 2, 1, 255.
  const ScreenSize one{2, 1};
  std::vector<std::uint8_t> small = {1, 2, 3, 9, 4, 5, 6, 9};
  EXPECT_EQ(reduce_to_rgba(small.data(), one), (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
}

TEST(Png, DecodesBackToThePicture) {
  for (ScreenSize s : {ScreenSize{1, 1}, ScreenSize{37, 5}, ScreenSize{2202, 3}, ScreenSize{7681, 9}}) {
    auto cap = bgrx(s.width, s.height);
    // The pattern changes from byte to byte, the unused one included, so swapped channels or
    // shifted rows would show.
    for (size_t i = 0; i < cap.size(); ++i) cap[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
    auto expect = reduce_to_rgba(cap.data(), s);
    auto png = encode_capture_png(cap.data(), s);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(*png, encode_png(expect.data(), picture_size(s).width, picture_size(s).height).value());
    // The last argument asks for four channels whatever the file has, while n receives the file's
    // own number. Only n therefore proves that the file itself is RGBA.
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png->data()),
                                              static_cast<int>(png->size()), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, picture_size(s).width);
    EXPECT_EQ(h, picture_size(s).height);
    EXPECT_EQ(n, 4);  // RGBA in the file
    EXPECT_EQ(std::vector<std::uint8_t>(px, px + static_cast<size_t>(w) * h * 4), expect);
    stbi_image_free(px);
    // The IDAT's CRC and zlib stream are checked by the decoder; the file
    // ends with IEND.
    EXPECT_EQ(png->substr(png->size() - 8, 4), "IEND");
  }
}

// The file's chunks, each CRC checked with zlib; the IDAT data inflated with
// zlib (which checks the Adler-32 trailer) and that trailer checked again
// against zlib's own Adler-32 of the filtered rows; the rows unfiltered.
struct DecodedPng {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Reads four bytes, highest first, as PNG and the zlib trailer store numbers. The cast to uint8_t
// comes first because char may be signed: 0x89 would otherwise widen to 0xFFFFFF89 and overwrite
// the higher bytes. The caller makes sure that at + 4 is within the string.
std::uint32_t be32(const std::string& s, size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// Returns void because the ASSERT macros leave the function with a plain return. After such a
// failure out may be half filled, so callers test HasFatalFailure before using it.
void decode_with_zlib(const std::string& png, DecodedPng& out) {
  ASSERT_GE(png.size(), 8u);
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string idat;
  std::vector<std::string> types;
  for (size_t at = 8; at < png.size();) {
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC. The 12 fixed bytes are
    // checked before the length is read, and the whole chunk before its data is touched.
    ASSERT_LE(at + 12, png.size());
    const std::uint32_t len = be32(png, at);
    ASSERT_LE(at + 12 + len, png.size());
    const std::string type = png.substr(at + 4, 4);
    const auto* td = reinterpret_cast<const Bytef*>(png.data() + at + 4);
    // The CRC covers the type and the data but not the length field, hence len + 4 bytes from at +
    // 4.
    EXPECT_EQ(be32(png, at + 8 + len), crc32(0L, td, len + 4)) << type << " CRC";
    if (type == "IHDR") {
      out.width = static_cast<int>(be32(png, at + 8));
      out.height = static_cast<int>(be32(png, at + 12));
      EXPECT_EQ(png[at + 16], 8);
      EXPECT_EQ(png[at + 17], 6);
    }
    // One zlib stream may run across several IDAT chunks, so their data is joined before it is
    // inflated.
    if (type == "IDAT") idat += png.substr(at + 8, len);
    types.push_back(type);
    at += 12 + len;
  }
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  const size_t row_bytes = static_cast<size_t>(out.width) * 4;
  // Each row has one filter byte before its pixels: a 1 x 1 picture needs 5 bytes. The buffer has
  // exactly the expected size, so a stream holding more cannot reach Z_STREAM_END in the single
  // Z_FINISH call, and one holding less fails the check of produced.
  std::vector<std::uint8_t> raw((row_bytes + 1) * out.height);
  z_stream zs{};
  ASSERT_EQ(inflateInit(&zs), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(idat.data());
  zs.avail_in = static_cast<uInt>(idat.size());
  zs.next_out = raw.data();
  zs.avail_out = static_cast<uInt>(raw.size());
  const int rc = inflate(&zs, Z_FINISH);
  const uLong produced = zs.total_out, consumed = zs.total_in;
  inflateEnd(&zs);
  ASSERT_EQ(rc, Z_STREAM_END) << (zs.msg ? zs.msg : "");
  ASSERT_EQ(produced, raw.size());
  EXPECT_EQ(consumed, idat.size()) << "bytes after the zlib stream";
  EXPECT_EQ(be32(idat, idat.size() - 4), adler32(1L, raw.data(), static_cast<uInt>(raw.size())));
  out.rgba.assign(row_bytes * out.height, 0);
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* line = raw.data() + y * (row_bytes + 1);
    // Filter 2 stores each byte as its difference from the byte above, and this reader undoes no
    // other filter.
    ASSERT_EQ(line[0], 2) << "row " << y << " filter";
    for (size_t i = 0; i < row_bytes; ++i) {
      const std::uint8_t up = y ? out.rgba[(y - 1) * row_bytes + i] : 0;
      // The sum wraps at 256: 250 above and a stored 10 give 4. The first row has nothing above it
      // and counts from 0.
      out.rgba[y * row_bytes + i] = static_cast<std::uint8_t>(line[1 + i] + up);
    }
  }
}

TEST(Png, BandsOfParallelWorkersMakeOneValidStreamWithTheSameBytes) {
  // Heights from one band to the most bands, widths reduced and not; flat
  // areas beside noise, so bands end on both kinds of deflate block.
  for (ScreenSize s : {ScreenSize{1, 1}, ScreenSize{3, 17}, ScreenSize{64, 33}, ScreenSize{301, 700},
                       ScreenSize{2202, 130}}) {
    auto cap = bgrx(s.width, s.height);
    std::uint32_t seed = 12345;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        std::uint8_t* p = &cap[(static_cast<size_t>(y) * s.width + x) * 4];
        seed = seed * 1103515245 + 12345;
        // Tiles of 50 x 40 pixels, one in three noisy along each direction: x 0 to 49 in the top
        // rows is noise, 50 to 149 is flat.
        const bool noisy = (x / 50 + y / 40) % 3 == 0;
        p[0] = noisy ? static_cast<std::uint8_t>(seed >> 16) : static_cast<std::uint8_t>(y);
        p[1] = noisy ? static_cast<std::uint8_t>(seed >> 8) : 200;
        p[2] = static_cast<std::uint8_t>(x + y);
        p[3] = static_cast<std::uint8_t>(seed);
      }
    const ScreenSize pic = picture_size(s);
    const auto expect = reduce_to_rgba(cap.data(), s);
    auto one = encode_capture_png(cap.data(), s, 1);
    ASSERT_TRUE(one) << one.error();
    // Built from the whole file, this text has padding only at its end. Base64 takes three bytes
    // at a time, so a band whose length is no multiple of three must pass its remainder on to the
    // next one.
    const std::string url = "data:image/png;base64," + nalvo::base64_encode(*one);
    // Small pictures also meet more workers than they have rows, as 1 x 1 with 8 does.
    for (int workers : {1, 2, 3, 8, 0}) {
      auto many = encode_capture_png(cap.data(), s, workers);
      ASSERT_TRUE(many) << many.error();
      EXPECT_EQ(*many, *one) << s.width << "x" << s.height << " with " << workers << " workers";
      // The data URL is written band by band: the same text.
      auto streamed = encode_capture_data_url(cap.data(), s, workers);
      ASSERT_TRUE(streamed) << streamed.error();
      // Compared inside EXPECT_TRUE, so a mismatch prints the size and worker count instead of two
      // long texts.
      EXPECT_TRUE(*streamed == url) << s.width << "x" << s.height << " data URL with " << workers << " workers";
    }
    EXPECT_EQ(encode_png(expect.data(), pic.width, pic.height, 5).value(), *one);
    DecodedPng got;
    decode_with_zlib(*one, got);
    // A failed ASSERT in decode_with_zlib leaves only that function; without this line the test
    // would go on to compare an incomplete picture.
    if (HasFatalFailure()) return;
    EXPECT_EQ(got.width, pic.width);
    EXPECT_EQ(got.height, pic.height);
    EXPECT_TRUE(got.rgba == expect) << s.width << "x" << s.height << " pixels differ";
  }
}

TEST(Png, EmptyPictureFails) {
  // A width of 0 makes the picture empty although the height is 5, and the null pointer must not
  // be read.
  auto png = encode_png(nullptr, 0, 5);
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error(), "PNG encoding failed: empty picture");
}

}  // namespace
}  // namespace nalvo::cua_actions::windows
