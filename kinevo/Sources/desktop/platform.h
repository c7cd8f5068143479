// Everything kinevo asks of the desktop, behind one interface. The macOS
// backend (platform_macos.mm) is a thin layer over CoreGraphics,
// ApplicationServices, AppKit and Foundation; elsewhere a recording stand-in
// (platform_standin.cpp) takes its place. CMake compiles exactly one of them,
// and make_platform() gives that one.
//
// Event operations create the event without an event source, post it at the
// session event tap and release it; an event the system does not create is
// skipped without a report. Everything runs on kinevo's one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace kinevo {

using nalvo::Result;

struct PixelPoint {
  double x = 0;
  double y = 0;
};

struct DisplaySize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

enum class MouseButton : int { Left = 0, Right = 1 };

// CoreGraphics event type numbers.
enum class MouseEventType : int {
  LeftMouseDown = 1,
  LeftMouseUp = 2,
  RightMouseDown = 3,
  RightMouseUp = 4,
  MouseMoved = 5,
  LeftMouseDragged = 6,
};

// CoreGraphics event flag bits.
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;

struct RunningApplication {
  std::optional<std::string> localized_name;
  std::optional<std::string> bundle_identifier;
  std::int32_t process_identifier = 0;
};

// A captured or drawn picture, owned by whoever holds the pointer.
class Image {
 public:
  virtual ~Image() = default;
  virtual std::int64_t pixels_wide() const = 0;
  virtual std::int64_t pixels_high() const = 0;
};

struct EncodedPng {
  std::string bytes;
  std::int64_t pixels_wide = 0;  // of the bitmap that was encoded
  std::int64_t pixels_high = 0;
};

struct ProcessOutput {
  int exit_status = 0;  // 128 + signal number when a signal ended it
  std::string standard_output;
  std::string standard_error;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Nothing when this build can act on a desktop; otherwise why it can't. The
  // frame asks before every action that would act, so an unconfigured build
  // touches nothing and claims nothing.
  virtual std::optional<std::string> unavailable_reason() const = 0;

  // The main display's size in pixels, read afresh on every call.
  virtual DisplaySize main_display_pixel_size() = 0;
  // Moves the pointer without posting an event.
  virtual void warp_cursor(PixelPoint point) = 0;
  // A mouse event; click_state, when given, is set on the click-state field.
  virtual void post_mouse_event(MouseEventType type, PixelPoint point, MouseButton button,
                                std::optional<std::int64_t> click_state) = 0;
  // A keyboard event. flags, when given, replace all of the event's flags;
  // unicode, when given, is the UTF-16 string the event carries.
  virtual void post_key_event(std::uint16_t key_code, bool key_down, std::optional<std::uint64_t> flags,
                              const std::optional<std::u16string>& unicode) = 0;
  // One scroll-wheel event in line units on the vertical wheel.
  virtual void post_scroll_lines(std::int32_t lines) = 0;
  // Blocks the calling thread.
  virtual void sleep_microseconds(std::int64_t microseconds) = 0;

  virtual bool is_accessibility_trusted() = 0;
  // True when a 1 by 1 capture at the origin gives an image.
  virtual bool can_capture_screen() = 0;

  // The launcher's answer to a launch by name.
  virtual bool launch_application(const std::string& name) = 0;
  // The running applications in the system's order.
  virtual std::vector<RunningApplication> running_applications() = 0;

  // The main display at full pixel resolution; null when the capture gives
  // nothing.
  virtual std::unique_ptr<Image> capture_main_display() = 0;
  // The image resampled with high-quality interpolation to width x height;
  // null when no bitmap comes out. The size of what comes back is the
  // backend's and must be checked by the caller.
  virtual std::unique_ptr<Image> scale_image(const Image& image, std::int64_t width, std::int64_t height) = 0;
  // The image as a PNG file; nothing when encoding gives nothing.
  virtual std::optional<EncodedPng> encode_png(const Image& image) = 0;

  // The script runner; "/usr/bin/osascript" on macOS.
  virtual std::string osascript_path() const = 0;
  // Runs the executable with exactly these arguments, not through a shell,
  // with empty standard input, both output streams read to their end while it
  // runs, and waits for it. Fails with the system's description when it can't
  // be started.
  virtual Result<ProcessOutput> run_process(const std::string& executable, const std::vector<std::string>& args) = 0;
};

// The platform of this build.
std::unique_ptr<Platform> make_platform();

}  // namespace kinevo
