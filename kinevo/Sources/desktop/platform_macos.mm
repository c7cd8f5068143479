// The macOS backend: a thin layer over CoreGraphics, ApplicationServices,
// AppKit and Foundation. Built only on macOS (with ARC).
#include "desktop/platform.h"

#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>

#include <thread>

namespace kinevo {
namespace {

std::string to_std_string(NSString* s) {
  if (s == nil) return {};
  const char* utf8 = [s UTF8String];
  return utf8 ? std::string(utf8) : std::string();
}

std::string to_std_string(NSData* d) {
  if (d == nil || d.length == 0) return {};
  return std::string(static_cast<const char*>(d.bytes), d.length);
}

NSString* to_ns_string(const std::string& s) {
  NSString* out = [[NSString alloc] initWithBytes:s.data() length:s.size() encoding:NSUTF8StringEncoding];
  return out ? out : @"";
}

// A capture, or a drawn bitmap.
class BitmapImage final : public Image {
 public:
  explicit BitmapImage(CGImageRef image) : cg_(image) {}  // takes the reference
  explicit BitmapImage(NSBitmapImageRep* rep) : rep_(rep) {}
  ~BitmapImage() override {
    if (cg_) CGImageRelease(cg_);
  }
  std::int64_t pixels_wide() const override {
    return cg_ ? static_cast<std::int64_t>(CGImageGetWidth(cg_)) : static_cast<std::int64_t>(rep_.pixelsWide);
  }
  std::int64_t pixels_high() const override {
    return cg_ ? static_cast<std::int64_t>(CGImageGetHeight(cg_)) : static_cast<std::int64_t>(rep_.pixelsHigh);
  }
  // A bitmap of the picture, made on first use.
  NSBitmapImageRep* bitmap() const {
    if (!rep_ && cg_) rep_ = [[NSBitmapImageRep alloc] initWithCGImage:cg_];
    return rep_;
  }

 private:
  CGImageRef cg_ = nullptr;
  mutable NSBitmapImageRep* rep_ = nil;
};

void post_and_release(CGEventRef event) {
  if (!event) return;
  CGEventPost(kCGSessionEventTap, event);
  CFRelease(event);
}

class MacPlatform final : public Platform {
 public:
  std::optional<std::string> unavailable_reason() const override { return std::nullopt; }

  DisplaySize main_display_pixel_size() override {
    CGDirectDisplayID display = CGMainDisplayID();
    return {static_cast<std::int64_t>(CGDisplayPixelsWide(display)),
            static_cast<std::int64_t>(CGDisplayPixelsHigh(display))};
  }

  void warp_cursor(PixelPoint p) override { CGWarpMouseCursorPosition(CGPointMake(p.x, p.y)); }

  void post_mouse_event(MouseEventType type, PixelPoint p, MouseButton button,
                        std::optional<std::int64_t> click_state) override {
    CGEventRef event = CGEventCreateMouseEvent(nullptr, static_cast<CGEventType>(type), CGPointMake(p.x, p.y),
                                               static_cast<CGMouseButton>(button));
    if (event && click_state) CGEventSetIntegerValueField(event, kCGMouseEventClickState, *click_state);
    post_and_release(event);
  }

  void post_key_event(std::uint16_t key_code, bool key_down, std::optional<std::uint64_t> flags,
                      const std::optional<std::u16string>& unicode) override {
    CGEventRef event = CGEventCreateKeyboardEvent(nullptr, static_cast<CGKeyCode>(key_code), key_down);
    if (!event) return;
    if (flags) CGEventSetFlags(event, static_cast<CGEventFlags>(*flags));
    if (unicode)
      CGEventKeyboardSetUnicodeString(event, static_cast<UniCharCount>(unicode->size()),
                                      reinterpret_cast<const UniChar*>(unicode->data()));
    post_and_release(event);
  }

  void post_scroll_lines(std::int32_t lines) override {
    post_and_release(CGEventCreateScrollWheelEvent2(nullptr, kCGScrollEventUnitLine, 1, lines, 0, 0));
  }

  void sleep_microseconds(std::int64_t us) override {
    [NSThread sleepForTimeInterval:static_cast<NSTimeInterval>(us) / 1e6];
  }

  bool is_accessibility_trusted() override { return AXIsProcessTrusted() != 0; }

  // The window-list capture is deprecated in newer SDKs, but it is the one
  // call that both answers the permission question and captures in one step.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
  bool can_capture_screen() override {
    CGImageRef image = CGWindowListCreateImage(CGRectMake(0, 0, 1, 1), kCGWindowListOptionOnScreenOnly,
                                               kCGNullWindowID, kCGWindowImageDefault);
    if (!image) return false;
    CGImageRelease(image);
    return true;
  }

  bool launch_application(const std::string& name) override {
    @autoreleasepool {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
      return [[NSWorkspace sharedWorkspace] launchApplication:to_ns_string(name)] == YES;
#pragma clang diagnostic pop
    }
  }

  std::vector<RunningApplication> running_applications() override {
    std::vector<RunningApplication> out;
    @autoreleasepool {
      for (NSRunningApplication* app in [[NSWorkspace sharedWorkspace] runningApplications]) {
        RunningApplication entry;
        if (app.localizedName) entry.localized_name = to_std_string(app.localizedName);
        if (app.bundleIdentifier) entry.bundle_identifier = to_std_string(app.bundleIdentifier);
        entry.process_identifier = static_cast<std::int32_t>(app.processIdentifier);
        out.push_back(std::move(entry));
      }
    }
    return out;
  }

  std::unique_ptr<Image> capture_main_display() override {
    // The main display's bounds: the same display that positions map to.
    CGRect bounds = CGDisplayBounds(CGMainDisplayID());
    CGImageRef image = CGWindowListCreateImage(bounds, kCGWindowListOptionOnScreenOnly, kCGNullWindowID,
                                               kCGWindowImageBestResolution);
    if (!image) return nullptr;
    return std::make_unique<BitmapImage>(image);
  }
#pragma clang diagnostic pop

  std::unique_ptr<Image> scale_image(const Image& image, std::int64_t width, std::int64_t height) override {
    @autoreleasepool {
      NSBitmapImageRep* source = static_cast<const BitmapImage&>(image).bitmap();
      if (!source) return nullptr;
      // Drawn straight into a bitmap of exactly width x height pixels: an
      // image drawn with lockFocus takes the screen's backing scale and would
      // come back twice as large on a Retina display.
      NSBitmapImageRep* target = [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                                                         pixelsWide:static_cast<NSInteger>(width)
                                                                         pixelsHigh:static_cast<NSInteger>(height)
                                                                      bitsPerSample:8
                                                                    samplesPerPixel:4
                                                                           hasAlpha:YES
                                                                           isPlanar:NO
                                                                     colorSpaceName:NSDeviceRGBColorSpace
                                                                        bytesPerRow:0
                                                                       bitsPerPixel:0];
      if (!target) return nullptr;
      target.size = NSMakeSize(static_cast<CGFloat>(width), static_cast<CGFloat>(height));
      NSGraphicsContext* context = [NSGraphicsContext graphicsContextWithBitmapImageRep:target];
      if (!context) return nullptr;
      [NSGraphicsContext saveGraphicsState];
      [NSGraphicsContext setCurrentContext:context];
      context.imageInterpolation = NSImageInterpolationHigh;
      [source drawInRect:NSMakeRect(0, 0, static_cast<CGFloat>(width), static_cast<CGFloat>(height))
                fromRect:NSMakeRect(0, 0, static_cast<CGFloat>(image.pixels_wide()),
                                    static_cast<CGFloat>(image.pixels_high()))
               operation:NSCompositingOperationCopy
                fraction:1.0
          respectFlipped:NO
                   hints:@{NSImageHintInterpolation : @(NSImageInterpolationHigh)}];
      [context flushGraphics];
      [NSGraphicsContext restoreGraphicsState];
      return std::make_unique<BitmapImage>(target);
    }
  }

  std::optional<EncodedPng> encode_png(const Image& image) override {
    @autoreleasepool {
      NSBitmapImageRep* bitmap = static_cast<const BitmapImage&>(image).bitmap();
      if (!bitmap) return std::nullopt;
      NSData* png = [bitmap representationUsingType:NSBitmapImageFileTypePNG properties:@{}];
      if (!png) return std::nullopt;
      return EncodedPng{to_std_string(png), static_cast<std::int64_t>(bitmap.pixelsWide),
                        static_cast<std::int64_t>(bitmap.pixelsHigh)};
    }
  }

  std::string osascript_path() const override { return "/usr/bin/osascript"; }

  Result<ProcessOutput> run_process(const std::string& executable, const std::vector<std::string>& args) override {
    @autoreleasepool {
      NSTask* task = [[NSTask alloc] init];
      task.executableURL = [NSURL fileURLWithPath:to_ns_string(executable)];
      NSMutableArray<NSString*>* arguments = [NSMutableArray arrayWithCapacity:args.size()];
      for (const std::string& a : args) [arguments addObject:to_ns_string(a)];
      task.arguments = arguments;
      // Empty input: the script can't read what was sent to kinevo.
      task.standardInput = [NSFileHandle fileHandleWithNullDevice];
      NSPipe* out_pipe = [NSPipe pipe];
      NSPipe* err_pipe = [NSPipe pipe];
      task.standardOutput = out_pipe;
      task.standardError = err_pipe;
      NSError* error = nil;
      if (![task launchAndReturnError:&error])
        return nalvo::make_error(to_std_string(error ? error.localizedDescription : @"unknown error"));

      ProcessOutput out;
      // Both streams are read at once, so that neither can fill up and stall it.
      NSFileHandle* err_handle = err_pipe.fileHandleForReading;
      std::thread err_reader([&] {
        @autoreleasepool {
          out.standard_error = to_std_string([err_handle readDataToEndOfFile]);
        }
      });
      out.standard_output = to_std_string([out_pipe.fileHandleForReading readDataToEndOfFile]);
      err_reader.join();
      [task waitUntilExit];
      out.exit_status = task.terminationReason == NSTaskTerminationReasonUncaughtSignal
                            ? 128 + task.terminationStatus
                            : task.terminationStatus;
      return out;
    }
  }
};

}  // namespace

std::unique_ptr<Platform> make_platform() { return std::make_unique<MacPlatform>(); }

}  // namespace kinevo
