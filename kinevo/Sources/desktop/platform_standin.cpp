#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/stand_in.h"
#include "common/json/outside.h"
#include "platform/process.h"

namespace kinevo {
namespace {

using Json = nlohmann::json;
using nalvo::make_error;

// The unavailable reasons built in this file all start with this text, with details in brackets
// after it.
constexpr const char* kNoDesktop = "This build of kinevo has no macOS desktop: nothing was done";

// RGBA, 8 bits per channel.
class PixelImage final : public Image {
 public:
  // The buffer must hold w * h * 4 bytes with no padding between rows; scaling and encoding read
  // it on that basis.
  PixelImage(std::int64_t w, std::int64_t h, std::vector<unsigned char> rgba)
      : w_(w), h_(h), rgba_(std::move(rgba)) {}
  std::int64_t pixels_wide() const override { return w_; }
  std::int64_t pixels_high() const override { return h_; }
  const unsigned char* pixels() const { return rgba_.data(); }

 private:
  std::int64_t w_, h_;
  std::vector<unsigned char> rgba_;
};

struct Size {
  std::int64_t width = 0, height = 0;
};

// Zero is accepted and max is inclusive. The keys are looked up with contains first because
// indexing a const JSON object by an absent key is undefined.
Result<Size> read_size(const Json& v, const char* what, std::int64_t max) {
  if (!v.is_object() || !v.contains("width") || !v.contains("height") || !v["width"].is_number_integer() ||
      !v["height"].is_number_integer())
    return make_error(std::string(what) + " needs integer \"width\" and \"height\"");
  Size s{v["width"].get<std::int64_t>(), v["height"].get<std::int64_t>()};
  if (s.width < 0 || s.height < 0 || s.width > max || s.height > max)
    return make_error(std::string(what) + " is out of range");
  return s;
}

struct Config {
  std::string record_file;
  DisplaySize display{1920, 1080};
  bool accessibility = false;
  bool screen_recording = false;
  bool launch_accepts_all = true;
  std::vector<std::string> launch_accepts;
  std::vector<RunningApplication> running;
  std::optional<Size> screen_size;
  std::string screen_png;
  std::optional<Size> scaled_size;
  std::string osascript = "/usr/bin/osascript";
};

// Stops at the first problem found. An absent key keeps the default from Config, and keys not
// looked up here are ignored.
Result<Config> read_config(const Json& j) {
  if (!j.is_object()) return make_error("the configuration is not a JSON object");
  Config c;
  auto boolean = [&](const char* key, bool& out) -> nalvo::Status {
    if (!j.contains(key)) return {};
    if (!j[key].is_boolean()) return make_error(std::string("\"") + key + "\" must be a boolean");
    out = j[key].get<bool>();
    return {};
  };
  // Takes the object as a parameter, unlike the lambda above, because it also reads keys of nested
  // objects.
  auto text = [&](const Json& obj, const char* key, std::string& out) -> nalvo::Status {
    if (!obj.contains(key)) return {};
    if (!obj[key].is_string()) return make_error(std::string("\"") + key + "\" must be a string");
    out = obj[key].get<std::string>();
    return {};
  };
  if (auto s = text(j, "recordFile", c.record_file); !s) return make_error(s.error());
  if (auto s = text(j, "osascript", c.osascript); !s) return make_error(s.error());
  if (auto s = boolean("accessibility", c.accessibility); !s) return make_error(s.error());
  if (auto s = boolean("screenRecording", c.screen_recording); !s) return make_error(s.error());
  if (j.contains("display")) {
    auto s = read_size(j["display"], "\"display\"", 1 << 20);
    if (!s) return make_error(s.error());
    c.display = {s->width, s->height};
  }
  if (j.contains("launchAccepts")) {
    const Json& l = j["launchAccepts"];
    if (l.is_boolean()) {
      c.launch_accepts_all = l.get<bool>();
    } else if (l.is_array()) {
      // A list turns off the blanket acceptance, so an empty list refuses each launch.
      c.launch_accepts_all = false;
      for (const Json& n : l) {
        if (!n.is_string()) return make_error("\"launchAccepts\" must list strings");
        c.launch_accepts.push_back(n.get<std::string>());
      }
    } else {
      return make_error("\"launchAccepts\" must be a boolean or a list of names");
    }
  }
  if (j.contains("runningApplications")) {
    const Json& list = j["runningApplications"];
    if (!list.is_array()) return make_error("\"runningApplications\" must be a list");
    for (const Json& e : list) {
      if (!e.is_object()) return make_error("each running application must be an object");
      RunningApplication app;
      std::string s;
      // A null counts as absent, which leaves the optional empty rather than holding an empty
      // string.
      if (e.contains("localizedName") && !e["localizedName"].is_null()) {
        if (auto st = text(e, "localizedName", s); !st) return make_error(st.error());
        app.localized_name = s;
      }
      if (e.contains("bundleIdentifier") && !e["bundleIdentifier"].is_null()) {
        if (auto st = text(e, "bundleIdentifier", s); !st) return make_error(st.error());
        app.bundle_identifier = s;
      }
      if (!e.contains("processIdentifier") || !e["processIdentifier"].is_number_integer())
        return make_error("each running application needs an integer \"processIdentifier\"");
      app.process_identifier = static_cast<std::int32_t>(e["processIdentifier"].get<std::int64_t>());
      c.running.push_back(std::move(app));
    }
  }
  if (j.contains("screen") && !j["screen"].is_null()) {
    const Json& s = j["screen"];
    // A "png" key takes precedence: a width and height beside it are not read. The file itself is
    // opened only at capture time.
    if (s.is_object() && s.contains("png")) {
      if (auto st = text(s, "png", c.screen_png); !st) return make_error(st.error());
    } else {
      auto size = read_size(s, "\"screen\"", 1 << 16);
      if (!size) return make_error(size.error());
      // Each side is at most 65536, so the product fits easily in 64 bits. 8192 x 8192 is exactly
      // the limit of 67108864 pixels, which is 256 MiB at four bytes each.
      if (size->width * size->height > (std::int64_t{1} << 26)) return make_error("\"screen\" is too large to draw");
      c.screen_size = *size;
    }
  }
  // When given, this size replaces the one a caller asks for in scale_image.
  if (j.contains("scaledSize")) {
    auto s = read_size(j["scaledSize"], "\"scaledSize\"", 1 << 16);
    if (!s) return make_error(s.error());
    c.scaled_size = *s;
  }
  return c;
}

// A picture whose pixels tell their position apart, so scaling shows.
std::unique_ptr<PixelImage> generated_picture(Size s) {
  std::vector<unsigned char> px(static_cast<std::size_t>(s.width * s.height * 4));
  for (std::int64_t y = 0; y < s.height; ++y)
    for (std::int64_t x = 0; x < s.width; ++x) {
      unsigned char* p = &px[static_cast<std::size_t>((y * s.width + x) * 4)];
      // Red runs from 0 at the left edge to 255 at the right, and green likewise from top to
      // bottom. A width of 5 gives 0, 63, 127, 191, 255. A side of one pixel divides by 1 instead
      // of 0 and gives 0.
      p[0] = static_cast<unsigned char>(x * 255 / (s.width > 1 ? s.width - 1 : 1));
      p[1] = static_cast<unsigned char>(y * 255 / (s.height > 1 ? s.height - 1 : 1));
      // A checkerboard of 16-pixel squares: (0, 0) gives 40, (16, 0) gives 200 and (16, 16) gives
      // 40 again.
      p[2] = static_cast<unsigned char>((x / 16 + y / 16) % 2 ? 200 : 40);
      p[3] = 255;
    }
  return std::make_unique<PixelImage>(s.width, s.height, std::move(px));
}

// Has two states, told apart by reason_: with a reason it is unconfigured and keeps the default
// Config; with an empty one it answers from the configuration it was given.
class StandIn final : public StandInPlatform {
 public:
  explicit StandIn(std::string reason) : reason_(std::move(reason)) {}
  StandIn(Config config, std::unique_ptr<std::ofstream> record)
      : config_(std::move(config)), record_(std::move(record)) {}

  std::optional<std::string> unavailable_reason() const override {
    if (reason_.empty()) return std::nullopt;
    return reason_;
  }
  const std::vector<Json>& recorded() const override { return recorded_; }

  DisplaySize main_display_pixel_size() override { return config_.display; }

  void warp_cursor(PixelPoint p) override { record({{"op", "warp"}, {"x", p.x}, {"y", p.y}}); }

  void post_mouse_event(MouseEventType type, PixelPoint p, MouseButton button,
                        std::optional<std::int64_t> click_state) override {
    Json e{{"op", "mouse"}, {"type", static_cast<int>(type)}, {"x", p.x}, {"y", p.y},
           {"button", static_cast<int>(button)}};
    if (click_state) e["clickState"] = *click_state;
    record(std::move(e));
  }

  void post_key_event(std::uint16_t key_code, bool key_down, std::optional<std::uint64_t> flags,
                      const std::optional<std::u16string>& unicode) override {
    Json e{{"op", "key"}, {"code", key_code}, {"down", key_down}};
    if (flags) e["flags"] = *flags;
    if (unicode) {
      Json units = Json::array();
      for (char16_t u : *unicode) units.push_back(static_cast<unsigned>(u));
      e["unicode"] = std::move(units);
    }
    record(std::move(e));
  }

  void post_scroll_lines(std::int32_t lines) override { record({{"op", "scroll"}, {"lines", lines}}); }

  // Returns at once; the requested time shows only in the record.
  void sleep_microseconds(std::int64_t us) override { record({{"op", "sleep"}, {"us", us}}); }

  bool is_accessibility_trusted() override { return reason_.empty() && config_.accessibility; }
  bool can_capture_screen() override { return reason_.empty() && config_.screen_recording; }

  bool launch_application(const std::string& name) override {
    // Names are compared exactly, letter case included. When launchAccepts is a boolean the list
    // is empty and this first value stands.
    bool accepted = config_.launch_accepts_all;
    for (const auto& n : config_.launch_accepts) accepted = accepted || n == name;
    record({{"op", "launch"}, {"name", name}, {"accepted", accepted}});
    return accepted;
  }

  std::vector<RunningApplication> running_applications() override { return config_.running; }

  std::unique_ptr<Image> capture_main_display() override {
    // A configured size wins over a PNG file. With neither, or with a file that can't be decoded,
    // the capture gives null.
    if (config_.screen_size) return generated_picture(*config_.screen_size);
    if (config_.screen_png.empty()) return nullptr;
    int w = 0, h = 0, n = 0;
    // The final 4 asks for four channels whatever the file holds, so the buffer matches the RGBA
    // layout of PixelImage; n receives the file's own channel count and is not used.
    unsigned char* px = stbi_load(config_.screen_png.c_str(), &w, &h, &n, 4);
    if (!px) return nullptr;
    // The pixels are copied into a vector first because the decoder's buffer has to go back
    // through stbi_image_free.
    std::vector<unsigned char> rgba(px, px + static_cast<std::size_t>(w) * h * 4);
    stbi_image_free(px);
    return std::make_unique<PixelImage>(w, h, std::move(rgba));
  }

  std::unique_ptr<Image> scale_image(const Image& image, std::int64_t width, std::int64_t height) override {
    // The cast relies on the image having come from this class, whose capture and scale methods
    // both return PixelImage.
    const auto& src = static_cast<const PixelImage&>(image);
    // The override lets a configuration produce a picture of another size than requested, so
    // callers must read the size from the result.
    if (config_.scaled_size) {
      width = config_.scaled_size->width;
      height = config_.scaled_size->height;
    }
    // Applies to the override as well: a configured side of 0 makes scaling give null. The upper
    // limit keeps both sides within the int the resizer takes.
    if (width <= 0 || height <= 0 || width > (1 << 16) || height > (1 << 16)) return nullptr;
    std::vector<unsigned char> out(static_cast<std::size_t>(width * height * 4));
    // The two zero strides mean rows packed without gaps, and 4 is the channel count.
    if (!stbir_resize_uint8(src.pixels(), static_cast<int>(src.pixels_wide()), static_cast<int>(src.pixels_high()), 0,
                            out.data(), static_cast<int>(width), static_cast<int>(height), 0, 4))
      return nullptr;
    return std::make_unique<PixelImage>(width, height, std::move(out));
  }

  std::optional<EncodedPng> encode_png(const Image& image) override {
    const auto& src = static_cast<const PixelImage&>(image);
    if (src.pixels_wide() <= 0 || src.pixels_high() <= 0) return std::nullopt;
    EncodedPng png;
    // The writer hands over its output through this callback, which appends so that the bytes stay
    // whole however many calls are made.
    auto sink = [](void* ctx, void* data, int size) {
      static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    // The last argument is the row length in bytes, hence four times the width.
    if (!stbi_write_png_to_func(sink, &png.bytes, static_cast<int>(src.pixels_wide()),
                                static_cast<int>(src.pixels_high()), 4, src.pixels(),
                                static_cast<int>(src.pixels_wide() * 4)))
      return std::nullopt;
    png.pixels_wide = src.pixels_wide();
    png.pixels_high = src.pixels_high();
    return png;
  }

  std::string osascript_path() const override { return config_.osascript; }

  Result<ProcessOutput> run_process(const std::string& executable, const std::vector<std::string>& args) override {
    // Recorded before the checks below, so an attempt that can't start still leaves an event.
    record({{"op", "process"}, {"path", executable}, {"args", args}});
    // A path that names no folder would be searched for; only a path runs.
    if (executable.find('/') == std::string::npos) return make_error("No such file or directory");
    nalvo::platform::SpawnOptions options;
    options.program = executable;
    options.args = args;
    auto started = nalvo::platform::spawn(options);
    if (!started) return make_error(started.error());
    auto& process = **started;
    // Has to come before the reading: a program that reads its input to the end, such as cat,
    // would otherwise wait for input while this side waits for its output.
    process.stdin_pipe.reset();  // the script reads end of input at once
    ProcessOutput out;
    auto drain = [](nalvo::platform::ReadPipe& pipe, std::string& into) {
      char buf[16384];
      for (;;) {
        auto n = pipe.read(buf, sizeof buf);
        // A read error ends the stream just as end of file does, and what was read up to then is
        // kept.
        if (!n || *n == 0) return;
        into.append(buf, *n);
      }
    };
    // Both streams are read at once, so that neither can fill up and stall it.
    std::thread err_reader([&] { drain(*process.stderr_pipe, out.standard_error); });
    drain(*process.stdout_pipe, out.standard_output);
    err_reader.join();
    // Waiting comes after both streams have ended, since a program blocked on a full pipe would
    // not exit.
    auto code = process.wait();
    if (!code) return make_error(code.error());
    out.exit_status = *code;
    return out;
  }

 private:
  // With a record file, each event becomes one line of JSON, flushed at once so that a reader
  // outside this process can see it while the run goes on.
  void record(Json e) {
    if (record_) {
      *record_ << e.dump() << '\n';
      record_->flush();
    }
    recorded_.push_back(std::move(e));
  }

  std::string reason_;
  Config config_;
  // Null when no record file is configured; events are then kept in memory only.
  std::unique_ptr<std::ofstream> record_;
  std::vector<Json> recorded_;
};

}  // namespace

std::unique_ptr<StandInPlatform> StandInPlatform::unconfigured(std::string reason) {
  return std::make_unique<StandIn>(std::move(reason));
}

// Does not fail outright: a bad configuration or an unopenable record file gives an unconfigured
// platform whose reason tells what went wrong.
std::unique_ptr<StandInPlatform> StandInPlatform::from_config(const Json& json) {
  auto config = read_config(json);
  if (!config) return unconfigured(std::string(kNoDesktop) + " (stand-in configuration: " + config.error() + ")");
  std::unique_ptr<std::ofstream> record;
  if (!config->record_file.empty()) {
    // Opened for appending, so lines from earlier runs stay in the file.
    record = std::make_unique<std::ofstream>(config->record_file, std::ios::app | std::ios::binary);
    if (!*record)
      return unconfigured(std::string(kNoDesktop) + " (stand-in record file can't be opened: " + config->record_file +
                          ")");
  }
  return std::make_unique<StandIn>(std::move(*config), std::move(record));
}

std::unique_ptr<StandInPlatform> StandInPlatform::from_environment() {
  const char* path = std::getenv(kStandInConfigVariable);
  // An unset variable and an empty one are treated alike, with the plain reason and no details.
  if (!path || !*path) return unconfigured(kNoDesktop);
  std::ifstream in(path, std::ios::binary);
  if (!in) return unconfigured(std::string(kNoDesktop) + " (stand-in configuration can't be read: " + path + ")");
  std::stringstream text;
  text << in.rdbuf();
  auto json = nalvo::parse_outside_json(text.str());
  if (!json) return unconfigured(std::string(kNoDesktop) + " (stand-in configuration is not JSON: " + path + ")");
  return from_config(*json);
}

std::unique_ptr<Platform> make_platform() { return StandInPlatform::from_environment(); }

}  // namespace kinevo
