#include "screenshot.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include "common/base64.h"
#include "test_support.h"

namespace kinevo::test {
namespace {

const std::string kPrefix = "data:image/png;base64,";

struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
};

// Undoes the answer's encoding: prefix, Base64, then PNG. Four channels are requested whatever the
// file holds, so each pixel takes four bytes in rgba. The pixels are copied out before the
// library's buffer is freed; a failed decode leaves rgba empty.
Decoded decode_image(const Json& result) {
  std::string image = result["data"]["image"].get<std::string>();
  EXPECT_EQ(image.rfind(kPrefix, 0), 0u);
  const std::optional<std::string> decoded = nalvo::base64_decode(std::string_view(image).substr(kPrefix.size()));
  EXPECT_TRUE(decoded) << "not Base64";
  const std::string png = decoded.value_or("");
  Decoded d;
  int n = 0;
  unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                            static_cast<int>(png.size()), &d.width, &d.height, &n, 4);
  EXPECT_NE(px, nullptr) << "not a PNG";
  if (px) d.rgba.assign(px, px + static_cast<std::size_t>(d.width) * d.height * 4);
  stbi_image_free(px);
  return d;
}

Json screen_config(int width, int height) {
  Json c = default_config();
  c["screen"] = {{"width", width}, {"height", height}};
  return c;
}

TEST(KinevoScreenshot, TheFactorFollowsTheLongerSide) {
  struct Case {
    int w, h, factor;
  };
  // The sizes sit on both sides of each limit, 2200 against 2201 and 7679 against 7680. Tall and
  // very flat pictures show that the longer side decides, not the width or the area.
  const Case cases[] = {{2200, 1400, 1}, {2201, 1000, 2}, {5120, 2880, 2}, {7679, 4000, 2},
                        {7680, 4320, 4}, {1200, 2400, 2}, {1, 1, 1},       {20000, 10, 4}};
  for (const Case& c : cases) EXPECT_EQ(reduction_factor(c.w, c.h), c.factor) << c.w << "x" << c.h;
}

TEST(KinevoScreenshot, ConfiguredPicturesComeBackAtTheReducedSize) {
  // Thin pictures keep the sides of the factor table without the memory of
  // full screens.
  struct Case {
    int w, h, out_w, out_h;
  };
  // Odd sides round down: 2201 by 10 is halved to 1100 by 5, and 7679 by 4 to 3839 by 2. At 7680
  // by 8 the factor is 4, giving 1920 by 2.
  const Case cases[] = {{2200, 14, 2200, 14}, {2201, 10, 1100, 5}, {7679, 4, 3839, 2},
                        {7680, 8, 1920, 2},   {12, 2400, 6, 1200}, {1024, 768, 1024, 768}};
  for (const Case& c : cases) {
    auto out = run(action("screenshot", {{"ignored", true}}), screen_config(c.w, c.h));
    ASSERT_EQ(out.result["ok"], true) << out.result;
    EXPECT_EQ(out.result["data"]["width"], c.out_w);
    EXPECT_EQ(out.result["data"]["height"], c.out_h);
    // Exactly height, image and width, so an added member would fail here.
    EXPECT_EQ(out.result["data"].size(), 3u);
    Decoded d = decode_image(out.result);
    EXPECT_EQ(d.width, c.out_w);
    EXPECT_EQ(d.height, c.out_h);
  }
}

TEST(KinevoScreenshot, AnUnscaledPictureIsEncodedPixelForPixel) {
  TempDir dir;
  std::vector<unsigned char> px(7 * 5 * 4);
  // The 140 values before the alpha bytes are set all differ, because 251 is prime and larger than
  // 140. A swapped channel or shifted row would therefore show.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 37 % 251);
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  std::string path = dir.file("screen.png");
  ASSERT_TRUE(stbi_write_png(path.c_str(), 7, 5, 4, px.data(), 7 * 4));
  Json config = default_config();
  config["screen"] = {{"png", path}};
  auto out = run(Json{{"action", "screenshot"}}, config);
  ASSERT_EQ(out.result["ok"], true) << out.result;
  Decoded d = decode_image(out.result);
  EXPECT_EQ(d.width, 7);
  EXPECT_EQ(d.height, 5);
  EXPECT_EQ(d.rgba, px);
}

TEST(KinevoScreenshot, AHalvedPictureKeepsItsContent) {
  // The generated picture runs from black at the left to red at the right.
  auto out = run(Json{{"action", "screenshot"}}, screen_config(4000, 40));
  Decoded d = decode_image(out.result);
  ASSERT_EQ(d.width, 2000);
  // Row 10 is the middle of the 20 rows left after halving, and the first of a pixel's four bytes
  // is red.
  auto red = [&](int x) { return d.rgba[static_cast<std::size_t>((10 * d.width + x) * 4)]; };
  EXPECT_LT(red(0), 5);
  // Halfway across, red is about half of 255. The margin allows for rounding in the gradient and
  // the scaler.
  EXPECT_NEAR(red(1000), 128, 5);
  EXPECT_GT(red(1999), 250);
}

TEST(KinevoScreenshot, FailuresSayWhichStepGaveNothing) {
  auto none = run(Json{{"action", "screenshot"}}, default_config());
  EXPECT_EQ(none.result, failure("Screen capture failed. Grant Screen Recording permission in System Settings > "
                                 "Privacy & Security > Screen Recording."));

  // A side that halves to nothing, and a scaler that answers another size
  // than asked, are both the scaled bitmap's failure, not a wrong picture.
  EXPECT_EQ(run(Json{{"action", "screenshot"}}, screen_config(3000, 1)).result,
            failure("Failed to create scaled bitmap representation."));
  // A 4000 by 40 screen is asked for at 2000 by 20. An answer of 21 rows must fail while one of 20
  // passes, so it is the size comparison that refuses, not the mere presence of the setting.
  Json faulty = screen_config(4000, 40);
  faulty["scaledSize"] = {{"width", 2000}, {"height", 21}};
  EXPECT_EQ(run(Json{{"action", "screenshot"}}, faulty).result,
            failure("Failed to create scaled bitmap representation."));
  faulty["scaledSize"] = {{"width", 2000}, {"height", 20}};
  EXPECT_EQ(run(Json{{"action", "screenshot"}}, faulty).result["ok"], true);
}

}  // namespace
}  // namespace kinevo::test
