// Clicks a point of a window through XTEST and watches a rectangle of the
// screen: prints, in milliseconds after the press left for the X server, the
// first time the rectangle's pixels changed and the last, once they have
// stayed the same for the quiet time (or the watch ran out). What is on the
// screen is what the user sees: a frame the page drew but the web view has
// not yet put on the screen does not count.
// Usage: click_watch <window id> <x> <y> <left> <top> <width> <height> [quiet ms] [limit ms]
// (points in the window's own coordinates)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&ts, nullptr);
}

// A hash of the rectangle's pixels; false when it cannot be read (the window went).
bool grab(Display* dpy, Window root, int x, int y, int w, int h, uint64_t* out) {
  XImage* image = XGetImage(dpy, root, x, y, w, h, AllPlanes, ZPixmap);
  if (!image) return false;
  uint64_t hash = 1469598103934665603ull;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) hash = (hash ^ XGetPixel(image, col, row)) * 1099511628211ull;
  XDestroyImage(image);
  *out = hash;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: click_watch <window> <x> <y> <left> <top> <width> <height> [quiet ms] [limit ms]\n");
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  const int left = std::atoi(argv[4]), top = std::atoi(argv[5]), width = std::atoi(argv[6]), height = std::atoi(argv[7]);
  const double quiet = argc > 8 ? std::atof(argv[8]) : 1500;
  const double limit = argc > 9 ? std::atof(argv[9]) : 10000;
  Display* dpy = XOpenDisplay(nullptr);
  int ev, err, major, minor;
  if (!dpy || !XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    std::fprintf(stderr, "click_watch: no X display with XTEST\n");
    return 1;
  }
  const Window root = DefaultRootWindow(dpy);
  Window child;
  int ox, oy;
  if (!XTranslateCoordinates(dpy, window, root, 0, 0, &ox, &oy, &child)) {
    std::fprintf(stderr, "click_watch: no such window\n");
    return 1;
  }
  // The pointer goes there first, and the hover it causes settles before the watch.
  XTestFakeMotionEvent(dpy, -1, ox + x, oy + y, CurrentTime);
  XSync(dpy, False);
  sleep_ms(300);
  uint64_t shown;
  if (!grab(dpy, root, ox + left, oy + top, width, height, &shown)) return 1;
  const double pressed = now_ms();
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XFlush(dpy);
  sleep_ms(4);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XFlush(dpy);
  double first = -1, last = -1;
  for (double t = now_ms(); t - pressed < limit && (last < 0 || t - pressed - last < quiet); t = now_ms()) {
    uint64_t now;
    if (!grab(dpy, root, ox + left, oy + top, width, height, &now)) return 1;
    if (now != shown) {
      shown = now;
      last = now_ms() - pressed;
      if (first < 0) first = last;
    }
  }
  XCloseDisplay(dpy);
  if (first < 0) {
    std::fprintf(stderr, "click_watch: nothing changed within %.0f ms\n", limit);
    return 3;
  }
  std::printf("%.1f %.1f\n", first, last);
  return 0;
}
