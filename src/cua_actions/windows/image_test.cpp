#include "cua_actions/windows/image.h"

#include <gtest/gtest.h>

#include <zlib.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>

namespace nalvo::cua_actions::windows {
namespace {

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

std::vector<std::uint8_t> bgrx(int W, int H, std::uint8_t fill = 0) {
  return std::vector<std::uint8_t>(static_cast<size_t>(W) * H * 4, fill);
}

TEST(Reduction, AveragesBlocksRoundingDownAndDropsTheFourthByte) {
  // 2202 x 2 at f = 2: 1101 x 1 picture; the first block's blue values 0,1,1,1.
  const ScreenSize s{2202, 2};
  auto cap = bgrx(s.width, s.height, 0x77);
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

TEST(Reduction, UnevenWidthLosesTheLastColumn) {
  const ScreenSize s{4001, 2};  // f = 2: 2000 columns from capture columns 0..3999
  auto cap = bgrx(s.width, s.height, 10);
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

  const ScreenSize one{2, 1};
  std::vector<std::uint8_t> small = {1, 2, 3, 9, 4, 5, 6, 9};
  EXPECT_EQ(reduce_to_rgba(small.data(), one), (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
}

TEST(Png, DecodesBackToThePicture) {
  for (ScreenSize s : {ScreenSize{1, 1}, ScreenSize{37, 5}, ScreenSize{2202, 3}, ScreenSize{7681, 9}}) {
    auto cap = bgrx(s.width, s.height);
    for (size_t i = 0; i < cap.size(); ++i) cap[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
    auto expect = reduce_to_rgba(cap.data(), s);
    auto png = encode_capture_png(cap.data(), s);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(*png, encode_png(expect.data(), picture_size(s).width, picture_size(s).height).value());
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

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in.data(), in.size()), out);
}

}  // namespace
}  // namespace nalvo::cua_actions::windows
