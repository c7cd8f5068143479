// Everything kinevo asks of the desktop, behind one interface. The macOS
// backend (platform_macos.mm) is a thin layer over CoreGraphics,
// ApplicationServices, AppKit and Foundation; elsewhere a recording stand-in
// (platform_standin.cpp) takes its place. CMake compiles exactly one of them,
// and makePlatform() gives that one.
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

enum class MouseButton : int { left = 0, right = 1 };

// CoreGraphics event type numbers.
enum class MouseEventType : int {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
};

// CoreGraphics event flag bits.
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;

struct RunningApplication {
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;
  std::int32_t processIdentifier = 0;
};

// A captured or drawn picture, owned by whoever holds the pointer.
class Image {
 public:
  virtual ~Image() = default;
  virtual std::int64_t pixelsWide() const = 0;
  virtual std::int64_t pixelsHigh() const = 0;
};

struct EncodedPng {
  std::string bytes;
  std::int64_t pixelsWide = 0;  // of the bitmap that was encoded
  std::int64_t pixelsHigh = 0;
};

struct ProcessOutput {
  int exitStatus = 0;  // 128 + signal number when a signal ended it
  std::string standardOutput;
  std::string standardError;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Nothing when this build can act on a desktop; otherwise why it can't. The
  // frame asks before every action that would act, so an unconfigured build
  // touches nothing and claims nothing.
  virtual std::optional<std::string> unavailableReason() const = 0;

  // The main display's size in pixels, read afresh on every call.
  virtual DisplaySize mainDisplayPixelSize() = 0;
  // Moves the pointer without posting an event.
  virtual void warpCursor(PixelPoint point) = 0;
  // A mouse event; clickState, when given, is set on the click-state field.
  virtual void postMouseEvent(MouseEventType type, PixelPoint point, MouseButton button,
                              std::optional<std::int64_t> clickState) = 0;
  // A keyboard event. flags, when given, replace all of the event's flags;
  // unicode, when given, is the UTF-16 string the event carries.
  virtual void postKeyEvent(std::uint16_t keyCode, bool keyDown, std::optional<std::uint64_t> flags,
                            const std::optional<std::u16string>& unicode) = 0;
  // One scroll-wheel event in line units on the vertical wheel.
  virtual void postScrollLines(std::int32_t lines) = 0;
  // Blocks the calling thread.
  virtual void sleepMicroseconds(std::int64_t microseconds) = 0;

  virtual bool isAccessibilityTrusted() = 0;
  // True when a 1 by 1 capture at the origin gives an image.
  virtual bool canCaptureScreen() = 0;

  // The launcher's answer to a launch by name.
  virtual bool launchApplication(const std::string& name) = 0;
  // The running applications in the system's order.
  virtual std::vector<RunningApplication> runningApplications() = 0;

  // The main display at full pixel resolution; null when the capture gives
  // nothing.
  virtual std::unique_ptr<Image> captureMainDisplay() = 0;
  // The image resampled with high-quality interpolation to width x height;
  // null when no bitmap comes out. The size of what comes back is the
  // backend's and must be checked by the caller.
  virtual std::unique_ptr<Image> scaleImage(const Image& image, std::int64_t width, std::int64_t height) = 0;
  // The image as a PNG file; nothing when encoding gives nothing.
  virtual std::optional<EncodedPng> encodePng(const Image& image) = 0;

  // The script runner; "/usr/bin/osascript" on macOS.
  virtual std::string osascriptPath() const = 0;
  // Runs the executable with exactly these arguments, not through a shell,
  // with empty standard input, both output streams read to their end while it
  // runs, and waits for it. Fails with the system's description when it can't
  // be started.
  virtual Result<ProcessOutput> runProcess(const std::string& executable, const std::vector<std::string>& args) = 0;
};

// The platform of this build.
std::unique_ptr<Platform> makePlatform();

}  // namespace kinevo
