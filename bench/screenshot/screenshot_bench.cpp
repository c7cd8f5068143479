// Reduction, PNG encoding and Base64 of a full-screen frame, as the
// screenshot action does them with 1, 2, 4 and 8 workers, beside the same work
// with stb_image_write's own compressor on one thread; "faults" counts the
// fresh pages the data URL's run touched. Then the deflate settings weighed.
// Usage: screenshot_bench [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif
#include <zlib.h>

#include "common/base64.h"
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

// CPU time of the whole process: with several workers, the work they share.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double last_cpu = 0;  // CPU ms of the fastest run of the last best_of

template <typename F>
double best_of(int reps, F&& work) {
  double best = 1e300;
  for (int i = 0; i < reps; ++i) {
    double t0 = now_ms(), c0 = cpu_ms();
    work();
    double t = now_ms() - t0;
    if (t < best) best = t, last_cpu = cpu_ms() - c0;
  }
  return best;
}

// Fresh pages the process has touched so far; -1 where not counted.
long minor_faults() {
#if defined(_WIN32)
  return -1;
#else
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
#endif
}

// The deflate settings weighed for the encoder, each on the picture's
// up-filtered rows cut into the encoder's bands, on one thread, so the time
// a setting saves and the bytes it costs stand side by side. The 1-step
// search is about 4% faster on the first picture and 2.6% smaller, but on
// the reduced one no faster and 2% larger: not worth a setting of our own.
struct Setting {
  const char* name;
  int level, mem_level, strategy;
  bool retuned;  // one candidate per hash instead of 4; strings inside matches up to 16 hashed, not 4
};

// The PNG rows of a picture: filter type "up", then each byte less the one above.
std::vector<std::uint8_t> up_filtered(const std::vector<std::uint8_t>& rgba, ScreenSize pic) {
  const size_t row = static_cast<size_t>(pic.width) * 4, line = row + 1;
  std::vector<std::uint8_t> lines(line * pic.height);
  for (size_t y = 0; y < static_cast<size_t>(pic.height); ++y) {
    lines[y * line] = 2;
    for (size_t i = 0; i < row; ++i)
      lines[y * line + 1 + i] = static_cast<std::uint8_t>(rgba[y * row + i] - (y ? rgba[(y - 1) * row + i] : 0));
  }
  return lines;
}

// Deflate alone, band by band as the encoder does, 8 rows a call: the bytes made.
size_t deflate_bands(const std::vector<std::uint8_t>& lines, ScreenSize pic, const Setting& s) {
  const size_t line = static_cast<size_t>(pic.width) * 4 + 1;
  const int h = pic.height, bands = std::clamp(h / 16, 1, 32);
  z_stream zs{};
  deflateInit2(&zs, s.level, Z_DEFLATED, -15, s.mem_level, s.strategy);
  std::vector<std::uint8_t> out(deflateBound(&zs, line * (h / bands + 1)) + 64);
  size_t total = 0;
  for (int b = 0; b < bands; ++b) {
    const int y0 = h * b / bands, y1 = h * (b + 1) / bands;
    deflateReset(&zs);
    if (s.retuned) deflateTune(&zs, 4, 16, 258, 1);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    for (int y = y0; y < y1; y += 8) {
      const int n = std::min(8, y1 - y);
      zs.next_in = const_cast<Bytef*>(lines.data() + y * line);
      zs.avail_in = static_cast<uInt>(line * n);
      deflate(&zs, y + n < y1 ? Z_NO_FLUSH : b + 1 == bands ? Z_FINISH : Z_SYNC_FLUSH);
    }
    total += zs.total_out;
  }
  deflateEnd(&zs);
  return total;
}

void print_settings(const char* label, const std::vector<std::uint8_t>& rgba, ScreenSize pic, int reps) {
  static constexpr Setting kSettings[] = {
      {"level 1 (used)", 1, 8, Z_DEFAULT_STRATEGY, false},
      {"level 1, 1-step search", 1, 8, Z_DEFAULT_STRATEGY, true},
      {"level 1, Z_FILTERED", 1, 8, Z_FILTERED, false},
      {"level 1, Z_RLE", 1, 8, Z_RLE, false},
      {"Z_HUFFMAN_ONLY", 1, 8, Z_HUFFMAN_ONLY, false},
      {"level 1, memLevel 9", 1, 9, Z_DEFAULT_STRATEGY, false},
      {"level 2", 2, 8, Z_DEFAULT_STRATEGY, false},
  };
  // Round after round over all settings, so a busy moment of the machine
  // does not fall on one setting alone.
  constexpr size_t n = std::size(kSettings);
  double ms[n];
  size_t bytes[n];
  std::fill(ms, ms + n, 1e300);
  const std::vector<std::uint8_t> lines = up_filtered(rgba, pic);
  for (int r = 0; r < reps; ++r)
    for (size_t i = 0; i < n; ++i) ms[i] = std::min(ms[i], best_of(1, [&] {
                                                      bytes[i] = deflate_bands(lines, pic, kSettings[i]);
                                                    }));
  for (size_t i = 0; i < n; ++i)
    std::printf("%-10s %-26s %8.1f ms %10zu bytes  %.2fx time, %.3fx bytes\n", label, kSettings[i].name, ms[i],
                bytes[i], ms[i] / ms[0], static_cast<double>(bytes[i]) / static_cast<double>(bytes[0]));
}

}  // namespace

// The aim for a frame size and worker count, in ms, or 0 for none.
double aim_ms(ScreenSize screen, int workers) {
  if (screen.width == 1920 && workers == 1) return 40;
  if (screen.width == 1920 && workers == 8) return 15;
  if (screen.width == 3840 && workers == 8) return 30;
  return 0;
}

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf("screenshot: reduction, PNG and Base64 of a desktop-like frame, best of %d; %u cores\n", reps,
              std::thread::hardware_concurrency());
  std::printf("%-10s %-24s %10s %10s %10s %10s %7s %12s  %s\n", "frame", "encoder", "png", "base64", "total ms",
              "cpu ms", "faults", "png bytes", "ratio / aim");
  struct Picture {
    std::string label;
    std::vector<std::uint8_t> rgba;
    ScreenSize size;
  };
  std::vector<Picture> pictures;
  for (ScreenSize screen : {ScreenSize{1920, 1080}, ScreenSize{3840, 2160}}) {
    std::vector<std::uint8_t> frame = make_frame(screen.width, screen.height);
    ScreenSize pic = cw::picture_size(screen);
    char label[32];
    std::snprintf(label, sizeof label, "%dx%d", screen.width, screen.height);
    // The baseline: stb_image_write's own compressor on the reduced picture.
    std::string png;
    double t_stb_png = 0, t_stb_total = 0;
    {
      auto rgba = cw::reduce_to_rgba(frame.data(), screen);
      t_stb_png = best_of(reps, [&] { png = stb_default_png(rgba.data(), pic.width, pic.height); });
      t_stb_total = best_of(reps, [&] {
        auto r = cw::reduce_to_rgba(frame.data(), screen);
        std::string p = stb_default_png(r.data(), pic.width, pic.height);
        std::string u = "data:image/png;base64,";
        nalvo::base64_append(u, p.data(), p.size());
      });
      std::printf("%-10s %-24s %10.1f %10s %10.1f %10.1f %7s %12zu  baseline\n", label, "stb default, 1 thread",
                  t_stb_png, "", t_stb_total, last_cpu, "", png.size());
    }
    double one_worker = 0;
    for (int workers : {1, 2, 4, 8}) {
      std::string url;
      double t_png = best_of(reps, [&] { png = cw::encode_capture_png(frame.data(), screen, workers).value(); });
      double t_b64 = best_of(reps, [&] {
        url = "data:image/png;base64,";
        nalvo::base64_append(url, png.data(), png.size());
      });
      // What the action does: reduction, encoding and the data URL in one
      // pass over the capture.
      long faults = 0;
      double total = best_of(reps, [&] {
        const long f0 = minor_faults();
        url = cw::encode_capture_data_url(frame.data(), screen, workers).value();
        faults = f0 < 0 ? -1 : minor_faults() - f0;
      });
      const double cpu = last_cpu;
      if (workers == 1) one_worker = total;
      char name[40], verdict[96];
      std::snprintf(name, sizeof name, "ours, %d worker%s", workers, workers == 1 ? "" : "s");
      int n = std::snprintf(verdict, sizeof verdict, "%.2fx stb, %.2fx 1 worker", total / t_stb_total,
                            total / one_worker);
      if (double aim = aim_ms(screen, workers); aim > 0)
        std::snprintf(verdict + n, sizeof verdict - n, "; aim %.0f ms: %s (%.2fx aim)", aim,
                      total <= aim ? "met" : "NOT met", total / aim);
      char fault_text[24] = "-";
      if (faults >= 0) std::snprintf(fault_text, sizeof fault_text, "%ld", faults);
      std::printf("%-10s %-24s %10.1f %10.1f %10.1f %10.1f %7s %12zu  %s\n", label, name, t_png, t_b64, total, cpu,
                  fault_text, png.size(), verdict);
    }
    pictures.push_back({label, cw::reduce_to_rgba(frame.data(), screen), pic});
  }
  std::printf("deflate alone, one thread, on the pictures' up-filtered rows in the encoder's bands:\n");
  for (const auto& p : pictures) print_settings(p.label.c_str(), p.rgba, p.size, reps);
  return 0;
}
