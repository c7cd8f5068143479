// Reduction, PNG encoding and Base64 of a full-screen frame, as the
// screenshot action does them, beside the same work with stb_image_write's
// own compressor. One thread. Usage: screenshot_bench [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cua_actions/windows/image.h"

std::string stb_default_png(const unsigned char* rgba, int w, int h);

using nalvo::cua_actions::windows::ScreenSize;
namespace cw = nalvo::cua_actions::windows;

namespace {

// A desktop-like frame: a gradient wallpaper, flat window bodies with title
// bars, lines of glyph-like strokes, and a noisy "photo" area.
std::vector<std::uint8_t> make_frame(int W, int H) {
  std::vector<std::uint8_t> f(static_cast<size_t>(W) * H * 4);
  std::mt19937 rng(42);
  auto px = [&](int x, int y) { return &f[(static_cast<size_t>(y) * W + x) * 4]; };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      std::uint8_t* p = px(x, y);
      p[0] = static_cast<std::uint8_t>(120 + 100 * y / H);
      p[1] = static_cast<std::uint8_t>(60 + 80 * x / W);
      p[2] = static_cast<std::uint8_t>(40 + (x + y) % 30);
      p[3] = 0;
    }
  struct Win { int x, y, w, h; };
  const Win wins[] = {{W / 20, H / 12, W / 2, H * 2 / 3}, {W * 2 / 5, H / 5, W / 2, H / 2},
                      {W / 8, H * 3 / 5, W / 3, H / 3}};
  for (const Win& w : wins) {
    for (int y = w.y; y < std::min(H, w.y + w.h); ++y)
      for (int x = w.x; x < std::min(W, w.x + w.w); ++x) {
        std::uint8_t* p = px(x, y);
        bool bar = y < w.y + H / 30;
        p[0] = bar ? 230 : 255;
        p[1] = bar ? 220 : 255;
        p[2] = bar ? 210 : 255;
      }
    // Text: rows of short dark strokes.
    const int line = std::max(8, H / 60);
    for (int ty = w.y + H / 25; ty + line < std::min(H, w.y + w.h); ty += line * 3 / 2) {
      int tx = w.x + 10;
      while (tx < std::min(W, w.x + w.w) - 20) {
        int word = 3 + static_cast<int>(rng() % 9);
        for (int c = 0; c < word; ++c) {
          std::uint32_t glyph = rng();
          int gw = line * 3 / 5;
          for (int gy = 0; gy < line; ++gy)
            for (int gx = 0; gx < gw; ++gx)
              if ((glyph >> ((gy * 7 + gx * 3) % 32)) & 1) {
                std::uint8_t* p = px(std::min(W - 1, tx + gx), ty + gy);
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>(30 + (glyph & 31));
              }
          tx += gw + 1;
        }
        tx += line;
      }
    }
  }
  // A photo: smooth-ish noise.
  for (int y = H / 2; y < H * 9 / 10; ++y)
    for (int x = W * 3 / 5; x < W * 19 / 20; ++x) {
      std::uint8_t* p = px(x, y);
      std::uint32_t n = rng();
      p[0] = static_cast<std::uint8_t>((x * 3 + (n & 15)) & 255);
      p[1] = static_cast<std::uint8_t>((y * 2 + ((n >> 4) & 15)) & 255);
      p[2] = static_cast<std::uint8_t>(((x + y) + ((n >> 8) & 15)) & 255);
    }
  return f;
}

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

template <typename F>
double best_of(int reps, F&& work) {
  double best = 1e300;
  for (int i = 0; i < reps; ++i) {
    double t0 = now_ms();
    work();
    best = std::min(best, now_ms() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf("%-10s %-22s %10s %10s %10s %10s %12s\n", "frame", "encoder", "reduce", "png", "base64",
              "total ms", "png bytes");
  for (ScreenSize screen : {ScreenSize{1920, 1080}, ScreenSize{3840, 2160}}) {
    std::vector<std::uint8_t> frame = make_frame(screen.width, screen.height);
    ScreenSize pic = cw::picture_size(screen);
    char label[32];
    std::snprintf(label, sizeof label, "%dx%d", screen.width, screen.height);
    for (int which = 0; which < 2; ++which) {
      std::vector<std::uint8_t> rgba;
      std::string png, url;
      double t_reduce = best_of(reps, [&] { rgba = cw::reduce_to_rgba(frame.data(), screen); });
      double t_png = best_of(reps, [&] {
        png = which == 0 ? cw::encode_png(rgba.data(), pic.width, pic.height).value()
                         : stb_default_png(rgba.data(), pic.width, pic.height);
      });
      double t_b64 = best_of(reps, [&] {
        url = "data:image/png;base64,";
        cw::base64_append(url, png.data(), png.size());
      });
      // What the action does: the shipped encoder reduces and encodes in one
      // pass over the capture; the comparison reduces first.
      double total = best_of(reps, [&] {
        std::string p;
        if (which == 0) {
          p = cw::encode_capture_png(frame.data(), screen).value();
        } else {
          auto r = cw::reduce_to_rgba(frame.data(), screen);
          p = stb_default_png(r.data(), pic.width, pic.height);
        }
        std::string u = "data:image/png;base64,";
        cw::base64_append(u, p.data(), p.size());
      });
      std::printf("%-10s %-22s %10.1f %10.1f %10.1f %10.1f %12zu\n", label,
                  which == 0 ? "ours (zlib 1, up)" : "stb default", t_reduce, t_png, t_b64, total,
                  png.size());
    }
  }
  return 0;
}
