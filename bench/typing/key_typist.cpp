// Types text into the window that has the keyboard focus, as `xdotool type`
// does (XTEST key events, one press and release per character), and prints
// for each character the CLOCK_MONOTONIC time in milliseconds at which its
// press request left for the X server, one per line. The presses keep a
// schedule whose gaps cycle through the given list, so a run is the same
// each time and a late key does not slow the rest.
// Usage: key_typist <text> <gap ms>[,<gap ms>...]
// With "clock" alone it prints CLOCK_MONOTONIC and CLOCK_REALTIME, read
// back to back, in milliseconds: a page's times (the wall clock) are put on
// the monotonic one by their difference.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

double now_ms(clockid_t clock = CLOCK_MONOTONIC) {
  timespec ts;
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void sleep_until(double ms) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1e3);
  ts.tv_nsec = static_cast<long>((ms - ts.tv_sec * 1e3) * 1e6);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "clock") {
    const double mono = now_ms();
    const double wall = now_ms(CLOCK_REALTIME);
    std::printf("%.3f %.3f\n", mono, wall);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: key_typist <text> <gap ms>[,<gap ms>...] | key_typist clock\n");
    return 2;
  }
  const std::string text = argv[1];
  std::vector<double> gaps;
  std::stringstream list(argv[2]);
  for (std::string g; std::getline(list, g, ',');) gaps.push_back(std::atof(g.c_str()));
  if (gaps.empty()) return 2;
  Display* dpy = XOpenDisplay(nullptr);
  int ev, err, major, minor;
  if (!dpy || !XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    std::fprintf(stderr, "key_typist: no X display with XTEST\n");
    return 1;
  }
  // Plain ASCII letters, digits and blanks only: no shift level to press.
  std::vector<KeyCode> codes;
  for (char c : text) {
    const std::string name = c == ' ' ? "space" : std::string(1, c);
    KeySym sym = XStringToKeysym(name.c_str());
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (!code || XkbKeycodeToKeysym(dpy, code, 0, 0) != sym) {
      std::fprintf(stderr, "key_typist: no unshifted key for '%c'\n", c);
      return 2;
    }
    codes.push_back(code);
  }
  std::vector<double> pressed;
  double at = now_ms();
  for (size_t i = 0; i < codes.size(); ++i) {
    sleep_until(at);
    pressed.push_back(now_ms());
    XTestFakeKeyEvent(dpy, codes[i], True, CurrentTime);
    XFlush(dpy);
    // Held a few milliseconds, as a finger does; the next press keeps its slot.
    sleep_until(pressed.back() + 4);
    XTestFakeKeyEvent(dpy, codes[i], False, CurrentTime);
    XFlush(dpy);
    at += gaps[i % gaps.size()];
  }
  XSync(dpy, False);
  XCloseDisplay(dpy);
  for (double t : pressed) std::printf("%.3f\n", t);
  return 0;
}
