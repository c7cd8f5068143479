// Start-up of the program against a bare web view, watched the same way for
// both and without the program's automation mode: each is started from here,
// the X server is polled (MIT-SHM grabs of its top-level window) until the
// window shows drawn text; for the program, the pointer (XTEST) is then put on
// the sign-in card's button until it answers; 3 s later the PSS of the whole
// process tree is summed from /proc. Runs alternate between the two so both
// see the same load, and each figure is judged on the runs' own ratios.
// Usage (under X): startup_bench <runs> <work folder> <bare web view> <program> [args...]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// --- the process tree and its memory ---

// Children of every thread: the engine is started from a worker thread.
std::vector<pid_t> children(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t c; in >> c;) out.push_back(c);
  }
  return out;
}

void tree(pid_t pid, std::vector<pid_t>& out) {
  out.push_back(pid);
  for (pid_t c : children(pid)) tree(c, out);
}

std::string comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string s;
  std::getline(in, s);
  return s;
}

// CPU time so far (user and system), in ms.
double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 0; i < 13 && fields >> f; ++i)
    if (i >= 11) ticks += std::strtod(f.c_str(), nullptr);
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A field of the process's smaps_rollup ("Pss:", "Pss_Anon:"), in kB.
long rollup_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  return 0;
}
long pss_kb(pid_t pid) { return rollup_kb(pid, "Pss:"); }

// A loopback port nobody holds now: the twin's page port, never the user's own.
int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (s >= 0) close(s);
  return port;
}

// --- the window and its first drawn text ---

class Watcher {
 public:
  Watcher() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    pid_atom_ = XInternAtom(dpy_, "_NET_WM_PID", False);
    int major, minor;
    Bool pixmaps;
    shm_ = XShmQueryVersion(dpy_, &major, &minor, &pixmaps);
  }
  ~Watcher() {
    release();
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  bool can_point() const {
    int ev, err, major, minor;
    return XTestQueryExtension(dpy_, &ev, &err, &major, &minor);
  }

  // Parks the pointer in the screen's corner, away from any window.
  void park_pointer() {
    XTestFakeMotionEvent(dpy_, -1, 0, 0, CurrentTime);
    XFlush(dpy_);
  }

  // The sign-in card's main button, in window coordinates: the rows with a
  // run of near-black pixels (its fill) wider than any text.
  struct Button {
    int x, y;  // a point on its fill, mid-width
    int fill_x;  // inside its fill, left of its icon and label
  };
  std::optional<Button> dark_button(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable) return std::nullopt;
    XImage* img = grab(w, a);
    if (!img) return std::nullopt;
    int top = -1, bottom = -1, left = 0, right = 0;
    for (int y = 0; y < img->height; ++y) {
      int run = 0, best = 0, best_end = 0;
      for (int x = 0; x < img->width; ++x) {
        run = dark(XGetPixel(img, x, y)) ? run + 1 : 0;
        if (run > best) best = run, best_end = x;
      }
      // The band above its label; the last row's run is clear of the rounded corners.
      if (best >= kButtonWidth) {
        if (top < 0) top = y;
        bottom = y, left = best_end - best + 1, right = best_end;
      } else if (top >= 0) {
        break;
      }
    }
    if (!shm_) XDestroyImage(img);
    if (top < 0 || bottom - top < 6) return std::nullopt;
    return Button{(left + right) / 2, bottom, left + 4};
  }

  void point_at(Window w, int x, int y) {
    int rx, ry;
    Window child;
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy_, -1, rx, ry, CurrentTime);
    XFlush(dpy_);
  }

  // Whether the pixel at (x, y) no longer has the button's dark fill (its hover look).
  bool lighter_at(Window w, int x, int y) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable) return false;
    XImage* img = grab(w, a);
    if (!img || x >= img->width || y >= img->height) return false;
    const bool out = !dark(XGetPixel(img, x, y));
    if (!shm_) XDestroyImage(img);
    return out;
  }
  bool shm() const { return shm_; }

  // The viewable top-level window of the process, if it has one.
  std::optional<Window> window_of(pid_t pid) {
    Window root_ret, parent;
    Window* kids = nullptr;
    unsigned n = 0;
    std::optional<Window> found;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &kids, &n)) return found;
    for (unsigned i = 0; i < n && !found; ++i) {
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* prop = nullptr;
      if (XGetWindowProperty(dpy_, kids[i], pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &prop) == Success &&
          prop && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(prop)) == pid) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy_, kids[i], &a) && a.map_state == IsViewable && a.width >= 100 && a.height >= 100)
          found = kids[i];
      }
      if (prop) XFree(prop);
    }
    if (kids) XFree(kids);
    return found;
  }

  // Whether the window shows text: enough pixels far from its most common
  // colour (the background), in the rows where text would sit.
  bool shows_text(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable) return false;
    XImage* img = grab(w, a);
    if (!img) return false;
    std::map<unsigned long, int> counts;
    for (int y = 0; y < img->height; y += 7)
      for (int x = 0; x < img->width; x += 7) ++counts[XGetPixel(img, x, y)];
    unsigned long bg = std::max_element(counts.begin(), counts.end(), [](auto& l, auto& r) {
                         return l.second < r.second;
                       })->first;
    auto channel = [](unsigned long p, int k) { return static_cast<int>((p >> (8 * k)) & 0xff); };
    int ink = 0;
    for (int y = 0; y < img->height && ink < kInkPixels; ++y)
      for (int x = 0; x < img->width; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        if (p == bg) continue;
        int d = 0;
        for (int k = 0; k < 3; ++k) d += std::abs(channel(p, k) - channel(bg, k));
        if (d > 192 && ++ink >= kInkPixels) break;
      }
    if (!shm_) XDestroyImage(img);
    return ink >= kInkPixels;
  }

 private:
  static constexpr int kInkPixels = 40;
  static constexpr int kButtonWidth = 240;
  // The main button's fill, and not its hover look (the same at 90% opacity).
  static bool dark(unsigned long p) {
    for (int k = 0; k < 3; ++k)
      if (static_cast<int>((p >> (8 * k)) & 0xff) > 0x14) return false;
    return true;
  }

  XImage* grab(Window w, const XWindowAttributes& a) {
    if (!shm_) return XGetImage(dpy_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img_ || img_->width != a.width || img_->height != a.height) {
      release();
      img_ = XShmCreateImage(dpy_, a.visual, a.depth, ZPixmap, nullptr, &info_, a.width, a.height);
      if (!img_) return nullptr;
      info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img_->bytes_per_line) * img_->height, IPC_CREAT | 0600);
      info_.shmaddr = img_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
      info_.readOnly = False;
      XShmAttach(dpy_, &info_);
      XSync(dpy_, False);
      shmctl(info_.shmid, IPC_RMID, nullptr);
    }
    if (!XShmGetImage(dpy_, w, img_, 0, 0, AllPlanes)) return nullptr;
    return img_;
  }
  void release() {
    if (!img_) return;
    XShmDetach(dpy_, &info_);
    XSync(dpy_, False);
    img_->data = nullptr;
    XDestroyImage(img_);
    shmdt(info_.shmaddr);
    img_ = nullptr;
  }

  Display* dpy_ = nullptr;
  Atom pid_atom_ = 0;
  bool shm_ = false;
  XImage* img_ = nullptr;
  XShmSegmentInfo info_{};
};

int error_handler(Display*, XErrorEvent*) { return 0; }  // a window that went away mid-grab

// The process group of the start being measured: stopped with the bench
// (bench/run stops a step that overruns), so no window is left behind.
volatile pid_t g_measured = 0;
void stop_measured(int sig) {
  if (g_measured > 0) kill(-g_measured, SIGKILL);
  _exit(128 + sig);
}

struct Sample {
  double window_ms = 0;  // the window first shown (mapped, any content)
  double paint_ms = 0;
  double input_ms = 0;  // the sign-in button answered the pointer; 0 if not seen
  long pss_kb = 0;
  long rss_kb = 0;  // the tree's resident pages, shared ones counted in each process
  std::map<std::string, long> by_process;   // PSS by process name
  // The anonymous part of it: unlike pages of shared files, not split with
  // whatever else runs on the machine, so steadier on a busy one.
  std::map<std::string, long> anon_by_process;
  std::map<std::string, double> cpu_paint;  // CPU ms by process name up to the first paint
};

// After the first paint: the pointer is put on the sign-in card's main button
// as soon as it is drawn, and the time is taken when the button shows its
// hover look, that is when the page has taken the pointer's input.
void watch_input(Watcher& watch, pid_t pid, Clock::time_point t0, Sample& s) {
  std::optional<Watcher::Button> at;
  while (ms_since(t0) < 60000 && waitpid(pid, nullptr, WNOHANG) != pid) {
    auto w = watch.window_of(pid);
    if (w && !at && (at = watch.dark_button(*w))) watch.point_at(*w, at->x, at->y);
    if (w && at && watch.lighter_at(*w, at->fill_x, at->y)) {
      s.input_ms = ms_since(t0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  watch.park_pointer();
}

// Each start has a home and data folders of its own, empty, so every run
// does the same work (a web view's storage left by the run before is not
// what the next start measures); the engine is found in the work folder.
std::optional<Sample> measure(Watcher& watch, const std::string& work, const std::string& home,
                              const std::vector<std::string>& argv, bool input,
                              const std::vector<std::pair<std::string, std::string>>& env = {}) {
  std::filesystem::create_directories(home);
  watch.park_pointer();
  const auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    setpgid(0, 0);
    if (chdir(work.c_str()) != 0) _exit(127);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    for (auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  g_measured = pid;
  Sample s;
  bool painted = false;
  while (ms_since(t0) < 60000) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      g_measured = 0;
      return std::nullopt;
    }
    auto w = watch.window_of(pid);
    if (w && s.window_ms == 0) s.window_ms = ms_since(t0);
    if (w && watch.shows_text(*w)) {
      s.paint_ms = ms_since(t0);
      painted = true;
      std::vector<pid_t> procs;
      tree(pid, procs);
      for (pid_t p : procs) s.cpu_paint[comm(p)] += cpu_ms(p);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  if (painted && input) watch_input(watch, pid, t0, s);
  if (painted) {
    std::this_thread::sleep_for(std::chrono::seconds(3));  // idle
    std::vector<pid_t> procs;
    tree(pid, procs);
    for (pid_t p : procs) {
      long kb = pss_kb(p);
      s.pss_kb += kb;
      s.rss_kb += rollup_kb(p, "Rss:");
      s.by_process[comm(p)] += kb;
      s.anon_by_process[comm(p)] += rollup_kb(p, "Pss_Anon:");
    }
  }
  // The whole tree, also what left the process group.
  std::vector<pid_t> procs;
  tree(pid, procs);
  kill(-pid, SIGTERM);
  for (pid_t p : procs) kill(p, SIGTERM);
  for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) != pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(-pid, SIGKILL);
  for (pid_t p : procs) kill(p, SIGKILL);
  waitpid(pid, nullptr, 0);
  g_measured = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (!painted) return std::nullopt;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One figure of each run.
template <typename Figure>
std::vector<double> each_run(const std::vector<Sample>& runs, Figure figure) {
  std::vector<double> out;
  for (const Sample& s : runs) out.push_back(figure(s));
  return out;
}
double paint_ms(const Sample& s) { return s.paint_ms; }
double pss_mb(const Sample& s) { return s.pss_kb / 1024.0; }

// The lowest and the highest figure, as `fmt` prints two ("%.0f-%.0f"); "-"
// when there are none.
std::string span(std::vector<double> v, const char* fmt) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  char b[64];
  std::snprintf(b, sizeof b, fmt, v.front(), v.back());
  return b;
}

// The medians over the runs, by process name.
template <typename Map>
std::string breakdown(const std::vector<Sample>& runs, Map Sample::*member, double scale, int digits) {
  std::map<std::string, std::vector<double>> all;
  for (const Sample& s : runs)
    for (auto& [name, v] : s.*member) all[name].push_back(static_cast<double>(v) / scale);
  std::ostringstream out;
  out << std::fixed;
  out.precision(digits);
  bool first = true;
  for (auto& [name, v] : all) {
    std::sort(v.begin(), v.end());
    out << (first ? "" : ", ") << name << " " << v[v.size() / 2];
    first = false;
  }
  return out.str();
}

// Medians by process name over the runs (a name missing from a run counts 0).
template <typename Map>
std::map<std::string, double> medians(const std::vector<Sample>& runs, Map Sample::*member, double scale) {
  std::map<std::string, std::vector<double>> all;
  for (const Sample& s : runs)
    for (auto& [name, v] : s.*member) all[name];
  for (const Sample& s : runs)
    for (auto& [name, v] : all) {
      auto it = (s.*member).find(name);
      v.push_back(it == (s.*member).end() ? 0.0 : static_cast<double>(it->second) / scale);
    }
  std::map<std::string, double> out;
  for (auto& [name, v] : all) out[name] = median(v);
  return out;
}

// Where the program's start differs from the bare web view's: by phase (the
// window shown, then its first text), by process (what both have, and what only
// the program has), and the memory ratio without the processes that have no
// counterpart in the bare web view.
void print_difference(const std::vector<Sample>& ours, const std::vector<Sample>& floor) {
  auto med = [](const std::vector<Sample>& v, double Sample::*f) {
    std::vector<double> x;
    for (auto& s : v) x.push_back(s.*f);
    return median(x);
  };
  const double w_ours = med(ours, &Sample::window_ms), w_floor = med(floor, &Sample::window_ms);
  const double p_ours = med(ours, &Sample::paint_ms), p_floor = med(floor, &Sample::paint_ms);
  std::printf("  where the difference sits (program minus bare web view, medians):\n");
  std::printf("    by phase: window shown %.0f vs %.0f ms (%+.0f), then text drawn %.0f vs %.0f ms later (%+.0f)\n",
              w_ours, w_floor, w_ours - w_floor, p_ours - w_ours, p_floor - w_floor,
              (p_ours - w_ours) - (p_floor - w_floor));
  // The two programs' own processes are compared with each other.
  auto rename = [](std::map<std::string, double> m, const std::string& from, const std::string& to) {
    if (auto it = m.find(from); it != m.end()) {
      m[to] += it->second;
      m.erase(it);
    }
    return m;
  };
  const std::string host = "(host)";
  auto pss_o = rename(medians(ours, &Sample::by_process, 1024.0), "nalvo-flarecres", host);
  auto pss_f = rename(medians(floor, &Sample::by_process, 1024.0), "bare_webview", host);
  auto anon_o = rename(medians(ours, &Sample::anon_by_process, 1024.0), "nalvo-flarecres", host);
  auto anon_f = rename(medians(floor, &Sample::anon_by_process, 1024.0), "bare_webview", host);
  auto cpu_o = rename(medians(ours, &Sample::cpu_paint, 1.0), "nalvo-flarecres", host);
  auto cpu_f = rename(medians(floor, &Sample::cpu_paint, 1.0), "bare_webview", host);
  std::map<std::string, bool> names;
  for (auto* m : {&pss_o, &pss_f, &cpu_o, &cpu_f})
    for (auto& [n, v] : *m) names[n] = true;
  double extra_pss = 0;
  for (auto& [n, unused] : names) {
    const bool shared = pss_f.count(n) || cpu_f.count(n);
    std::printf("    %-16s PSS %+6.1f MB (anonymous %+6.1f), CPU to first paint %+5.0f ms%s\n", n.c_str(),
                pss_o[n] - pss_f[n], anon_o[n] - anon_f[n], cpu_o[n] - cpu_f[n],
                shared ? "" : "  (only in the program)");
    if (!shared) extra_pss += pss_o[n];
  }
  std::vector<double> total_o;
  for (auto& s : ours) total_o.push_back(s.pss_kb / 1024.0);
  std::vector<double> total_f;
  for (auto& s : floor) total_f.push_back(s.pss_kb / 1024.0);
  const double mo = median(total_o), mf = median(total_f);
  std::printf("    idle memory without the processes only the program has (%.1f MB): %.2fx the bare web view\n",
              extra_pss, (mo - extra_pss) / mf);
}

}  // namespace

// The twin beside the GTK program, paired run by run.
void print_twin(const std::vector<Sample>& twin, const std::vector<Sample>& ours, const std::vector<double>& paint_ratios,
                const std::vector<double>& pss_ratios, const std::vector<double>& rss_ratios) {
  const auto rss = [](const Sample& s) { return s.rss_kb / 1024.0; };
  for (auto [name, v] : {std::pair{"GTK program", &ours}, std::pair{"webview twin", &twin}}) {
    std::printf("  %-14s first paint %.0f ms (range %s), idle PSS %.1f MB, RSS of the process tree %.1f MB (range %s)\n",
                name, median(each_run(*v, paint_ms)), span(each_run(*v, paint_ms), "%.0f-%.0f").c_str(),
                median(each_run(*v, pss_mb)), median(each_run(*v, rss)), span(each_run(*v, rss), "%.0f-%.0f").c_str());
  }
  std::printf("  %-14s   PSS MB by process: %s\n", "webview twin", breakdown(twin, &Sample::by_process, 1024.0, 1).c_str());
  std::printf("  %-14s   CPU ms by process up to the first paint: %s\n", "",
              breakdown(twin, &Sample::cpu_paint, 1.0, 0).c_str());
  std::vector<double> inputs = each_run(twin, [](const Sample& s) { return s.input_ms; });
  inputs.erase(std::remove(inputs.begin(), inputs.end(), 0.0), inputs.end());
  if (!inputs.empty())
    std::printf("  %-14s   the sign-in button answers the pointer %.0f ms after process start (%zu of %zu runs)\n", "",
                median(inputs), inputs.size(), twin.size());
  if (paint_ratios.empty()) {
    std::printf("  webview twin against the GTK program: no run with both starts seen\n");
    return;
  }
  const double rp = median(paint_ratios);
  std::printf("  webview twin's first paint: %.2fx the GTK program's, median of the runs' own ratios (range %s) "
              "(aim: 1.30x): %s\n",
              rp, span(paint_ratios, "%.2f-%.2f").c_str(), rp <= 1.30 ? "met" : "NOT met");
  std::printf("  webview twin's idle memory: PSS %.2fx the GTK program's (range %s), RSS of the tree %.2fx (range %s)\n",
              median(pss_ratios), span(pss_ratios, "%.2f-%.2f").c_str(), median(rss_ratios),
              span(rss_ratios, "%.2f-%.2f").c_str());
}

int main(int argc, char** argv) {
  std::string twin_program;
  if (argc >= 3 && std::string(argv[1]) == "--twin") {
    twin_program = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: startup_bench [--twin <webview program>] <runs> <work folder> <bare web view> <program> [args...]\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  const std::string work = argv[2];
  const std::vector<std::string> base = {argv[3]};
  const std::vector<std::string> program(argv + 4, argv + argc);
  XSetErrorHandler(error_handler);
  std::signal(SIGTERM, stop_measured);
  std::signal(SIGINT, stop_measured);
  Watcher watch;
  if (!watch.ok()) {
    std::fprintf(stderr, "startup_bench: no X display\n");
    return 1;
  }
  const bool pointer = watch.can_point();
  std::vector<Sample> ours, floor;
  // Each run's own ratios (the program's start over the bare view's just
  // before it): a busy machine slows both of a pair alike, so these vary far
  // less between runs than the two starts' times do.
  std::vector<double> paint_ratios, input_ratios, input_after_paint;
  std::vector<Sample> twin;
  std::vector<double> twin_paint, twin_pss, twin_rss;  // the twin over the GTK program, run by run
  int failures = 0;
  for (int i = 0; i < runs; ++i) {
    const std::string n = std::to_string(i);
    auto bare = measure(watch, work, work + "/bare-" + n, base, false);
    if (bare) floor.push_back(*bare); else ++failures;
    // Which of the two programs goes first alternates, so neither always
    // starts on the heels of the other's end.
    std::optional<Sample> s, t;
    auto measure_twin = [&] {
      if (twin_program.empty()) return;
      t = measure(watch, work, work + "/twin-" + n, {twin_program}, pointer,
                  {{"NALVO_PAGE_PORT", std::to_string(free_port())}, {"NALVO_NO_MESSAGE_BOX", "1"}});
      if (t) twin.push_back(*t); else ++failures;
    };
    if (i % 2) measure_twin();
    s = measure(watch, work, work + "/program-" + n, program, pointer);
    if (s) ours.push_back(*s); else ++failures;
    if (i % 2 == 0) measure_twin();
    if (s && t) {
      twin_paint.push_back(t->paint_ms / s->paint_ms);
      twin_pss.push_back(static_cast<double>(t->pss_kb) / s->pss_kb);
      twin_rss.push_back(static_cast<double>(t->rss_kb) / s->rss_kb);
    }
    if (bare && s) {
      paint_ratios.push_back(s->paint_ms / bare->paint_ms);
      if (s->input_ms > 0) {
        input_ratios.push_back(s->input_ms / bare->paint_ms);
        input_after_paint.push_back(s->input_ms - s->paint_ms);
      }
    }
  }
  if (ours.empty() || floor.empty()) {
    std::printf("startup: no paint seen (%d failed starts)\n", failures);
    return 1;
  }
  const double p_ours = median(each_run(ours, paint_ms)), p_floor = median(each_run(floor, paint_ms));
  const double m_ours = median(each_run(ours, pss_mb)), m_floor = median(each_run(floor, pss_mb));
  std::printf("startup: the X server polled for the window's first drawn text (%s grabs, 3 ms apart); "
              "PSS of the whole process tree 3 s later; %d runs each, alternating; medians\n",
              watch.shm() ? "MIT-SHM" : "XGetImage", runs);
  for (auto [name, v] : {std::pair{"bare web view", &floor}, std::pair{"program", &ours}}) {
    const bool us = v == &ours;
    std::printf("  %-14s first paint %.0f ms after process start (range %s), idle PSS %.1f MB\n", name,
                us ? p_ours : p_floor, span(each_run(*v, paint_ms), "%.0f-%.0f").c_str(), us ? m_ours : m_floor);
    std::printf("  %-14s   PSS MB by process: %s\n", "", breakdown(*v, &Sample::by_process, 1024.0, 1).c_str());
    std::printf("  %-14s   CPU ms by process up to the first paint: %s\n", "",
                breakdown(*v, &Sample::cpu_paint, 1.0, 0).c_str());
  }
  const double rm = m_ours / m_floor;
  // Judged on the runs' own ratios; the ratio of the medians is shown beside.
  const double rp = paint_ratios.empty() ? p_ours / p_floor : median(paint_ratios);
  std::printf("  first paint: %.2fx the bare web view, median of the runs' own ratios (range %s; ratio of the medians "
              "%.2fx) (aim: 1.10x): %s\n",
              rp, span(paint_ratios, "%.2f-%.2f").c_str(), p_ours / p_floor,
              rp <= 1.10 ? "met" : "NOT met");
  std::vector<double> inputs;
  for (auto& s : ours)
    if (s.input_ms > 0) inputs.push_back(s.input_ms);
  if (!pointer)
    std::printf("  takes input: not measured (the X server has no XTEST to move the pointer)\n");
  else if (inputs.empty())
    std::printf("  takes input: not measured (no sign-in button seen answering within 60 s)\n");
  else if (input_ratios.empty())
    std::printf("  takes input: not measured (no run with both starts seen)\n");
  else
    std::printf("  takes input: the sign-in button answers the pointer %.0f ms after process start (range %s, %zu of %zu "
                "runs), %.0f ms after the program's first paint; %.2fx the bare web view's first paint, median of the "
                "runs' own ratios (range %s; ratio of the medians %.2fx) (aim: 1.40x): %s\n",
                median(inputs), span(inputs, "%.0f-%.0f").c_str(), inputs.size(), ours.size(), median(input_after_paint),
                median(input_ratios), span(input_ratios, "%.2f-%.2f").c_str(), median(inputs) / p_floor,
                median(input_ratios) <= 1.40 ? "met" : "NOT met");
  std::printf("  idle memory: %.2fx the bare web view (aim: 1.00x): %s\n", rm, rm <= 1.00 ? "met" : "NOT met");
  // The web process alone, against the bare view's: its anonymous part is its
  // own, while its pages of shared files are split with whatever else on the
  // machine maps them, so the two are told apart.
  {
    const std::string web = "WebKitWebProces";
    const double pss = medians(ours, &Sample::by_process, 1024.0)[web] - medians(floor, &Sample::by_process, 1024.0)[web];
    const double anon =
        medians(ours, &Sample::anon_by_process, 1024.0)[web] - medians(floor, &Sample::anon_by_process, 1024.0)[web];
    std::printf("  web process idle memory: %+.1f MB PSS, of it anonymous %+.1f MB, over the bare web view's "
                "(aim: within 10 MB): %s\n",
                pss, anon, pss <= 10.0 ? "met" : "NOT met");
  }
  print_difference(ours, floor);
  if (!twin_program.empty()) {
    std::printf("startup of the webview twin (%s) beside the GTK program, in the same runs:\n", twin_program.c_str());
    if (twin.empty())
      std::printf("  webview twin: no paint seen\n");
    else
      print_twin(twin, ours, twin_paint, twin_pss, twin_rss);
  }
  if (failures) std::printf("  %d starts showed no text within 60 s and were left out\n", failures);
  return 0;
}
