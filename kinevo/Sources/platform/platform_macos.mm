// The macOS backend: a thin layer over CoreGraphics, ApplicationServices,
// AppKit and Foundation. Built only on macOS (with ARC).
#include "platform/platform.h"

#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>

#include <thread>

namespace kinevo {
namespace {

std::string toStdString(NSString* s) {
  if (s == nil) return {};
  const char* utf8 = [s UTF8String];
  return utf8 ? std::string(utf8) : std::string();
}

std::string toStdString(NSData* d) {
  if (d == nil || d.length == 0) return {};
  return std::string(static_cast<const char*>(d.bytes), d.length);
}

NSString* toNSString(const std::string& s) {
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
  std::int64_t pixelsWide() const override {
    return cg_ ? static_cast<std::int64_t>(CGImageGetWidth(cg_)) : static_cast<std::int64_t>(rep_.pixelsWide);
  }
  std::int64_t pixelsHigh() const override {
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

void postAndRelease(CGEventRef event) {
  if (!event) return;
  CGEventPost(kCGSessionEventTap, event);
  CFRelease(event);
}

class MacPlatform final : public Platform {
 public:
  std::optional<std::string> unavailableReason() const override { return std::nullopt; }

  DisplaySize mainDisplayPixelSize() override {
    CGDirectDisplayID display = CGMainDisplayID();
    return {static_cast<std::int64_t>(CGDisplayPixelsWide(display)),
            static_cast<std::int64_t>(CGDisplayPixelsHigh(display))};
  }

  void warpCursor(PixelPoint p) override { CGWarpMouseCursorPosition(CGPointMake(p.x, p.y)); }

  void postMouseEvent(MouseEventType type, PixelPoint p, MouseButton button,
                      std::optional<std::int64_t> clickState) override {
    CGEventRef event = CGEventCreateMouseEvent(nullptr, static_cast<CGEventType>(type), CGPointMake(p.x, p.y),
                                               static_cast<CGMouseButton>(button));
    if (event && clickState) CGEventSetIntegerValueField(event, kCGMouseEventClickState, *clickState);
    postAndRelease(event);
  }

  void postKeyEvent(std::uint16_t keyCode, bool keyDown, std::optional<std::uint64_t> flags,
                    const std::optional<std::u16string>& unicode) override {
    CGEventRef event = CGEventCreateKeyboardEvent(nullptr, static_cast<CGKeyCode>(keyCode), keyDown);
    if (!event) return;
    if (flags) CGEventSetFlags(event, static_cast<CGEventFlags>(*flags));
    if (unicode)
      CGEventKeyboardSetUnicodeString(event, static_cast<UniCharCount>(unicode->size()),
                                      reinterpret_cast<const UniChar*>(unicode->data()));
    postAndRelease(event);
  }

  void postScrollLines(std::int32_t lines) override {
    postAndRelease(CGEventCreateScrollWheelEvent2(nullptr, kCGScrollEventUnitLine, 1, lines, 0, 0));
  }

  void sleepMicroseconds(std::int64_t us) override {
    [NSThread sleepForTimeInterval:static_cast<NSTimeInterval>(us) / 1e6];
  }

  bool isAccessibilityTrusted() override { return AXIsProcessTrusted() != 0; }

  // The window-list capture is deprecated in newer SDKs, but it is the one
  // call that both answers the permission question and captures in one step.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
  bool canCaptureScreen() override {
    CGImageRef image = CGWindowListCreateImage(CGRectMake(0, 0, 1, 1), kCGWindowListOptionOnScreenOnly,
                                               kCGNullWindowID, kCGWindowImageDefault);
    if (!image) return false;
    CGImageRelease(image);
    return true;
  }

  bool launchApplication(const std::string& name) override {
    @autoreleasepool {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
      return [[NSWorkspace sharedWorkspace] launchApplication:toNSString(name)] == YES;
#pragma clang diagnostic pop
    }
  }

  std::vector<RunningApplication> runningApplications() override {
    std::vector<RunningApplication> out;
    @autoreleasepool {
      for (NSRunningApplication* app in [[NSWorkspace sharedWorkspace] runningApplications]) {
        RunningApplication entry;
        if (app.localizedName) entry.localizedName = toStdString(app.localizedName);
        if (app.bundleIdentifier) entry.bundleIdentifier = toStdString(app.bundleIdentifier);
        entry.processIdentifier = static_cast<std::int32_t>(app.processIdentifier);
        out.push_back(std::move(entry));
      }
    }
    return out;
  }

  std::unique_ptr<Image> captureMainDisplay() override {
    // The main display's bounds: the same display that positions map to.
    CGRect bounds = CGDisplayBounds(CGMainDisplayID());
    CGImageRef image = CGWindowListCreateImage(bounds, kCGWindowListOptionOnScreenOnly, kCGNullWindowID,
                                               kCGWindowImageBestResolution);
    if (!image) return nullptr;
    return std::make_unique<BitmapImage>(image);
  }
#pragma clang diagnostic pop

  std::unique_ptr<Image> scaleImage(const Image& image, std::int64_t width, std::int64_t height) override {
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
                fromRect:NSMakeRect(0, 0, static_cast<CGFloat>(image.pixelsWide()),
                                    static_cast<CGFloat>(image.pixelsHigh()))
               operation:NSCompositingOperationCopy
                fraction:1.0
          respectFlipped:NO
                   hints:@{NSImageHintInterpolation : @(NSImageInterpolationHigh)}];
      [context flushGraphics];
      [NSGraphicsContext restoreGraphicsState];
      return std::make_unique<BitmapImage>(target);
    }
  }

  std::optional<EncodedPng> encodePng(const Image& image) override {
    @autoreleasepool {
      NSBitmapImageRep* bitmap = static_cast<const BitmapImage&>(image).bitmap();
      if (!bitmap) return std::nullopt;
      NSData* png = [bitmap representationUsingType:NSBitmapImageFileTypePNG properties:@{}];
      if (!png) return std::nullopt;
      return EncodedPng{toStdString(png), static_cast<std::int64_t>(bitmap.pixelsWide),
                        static_cast<std::int64_t>(bitmap.pixelsHigh)};
    }
  }

  std::string osascriptPath() const override { return "/usr/bin/osascript"; }

  Result<ProcessOutput> runProcess(const std::string& executable, const std::vector<std::string>& args) override {
    @autoreleasepool {
      NSTask* task = [[NSTask alloc] init];
      task.executableURL = [NSURL fileURLWithPath:toNSString(executable)];
      NSMutableArray<NSString*>* arguments = [NSMutableArray arrayWithCapacity:args.size()];
      for (const std::string& a : args) [arguments addObject:toNSString(a)];
      task.arguments = arguments;
      // Empty input: the script can't read what was sent to kinevo.
      task.standardInput = [NSFileHandle fileHandleWithNullDevice];
      NSPipe* outPipe = [NSPipe pipe];
      NSPipe* errPipe = [NSPipe pipe];
      task.standardOutput = outPipe;
      task.standardError = errPipe;
      NSError* error = nil;
      if (![task launchAndReturnError:&error])
        return nalvo::make_error(toStdString(error ? error.localizedDescription : @"unknown error"));

      ProcessOutput out;
      // Both streams are read at once, so that neither can fill up and stall it.
      NSFileHandle* errHandle = errPipe.fileHandleForReading;
      std::thread errReader([&] {
        @autoreleasepool {
          out.standardError = toStdString([errHandle readDataToEndOfFile]);
        }
      });
      out.standardOutput = toStdString([outPipe.fileHandleForReading readDataToEndOfFile]);
      errReader.join();
      [task waitUntilExit];
      out.exitStatus = task.terminationReason == NSTaskTerminationReasonUncaughtSignal
                           ? 128 + task.terminationStatus
                           : task.terminationStatus;
      return out;
    }
  }
};

}  // namespace

std::unique_ptr<Platform> makePlatform() { return std::make_unique<MacPlatform>(); }

}  // namespace kinevo
