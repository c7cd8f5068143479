#include "cua_actions/windows/desktop_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cua_actions/windows/actions.h"
#include "cua_actions/windows/text.h"
#include "platform/env.h"
#include "platform/lookup.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/win_text.h"

namespace nalvo::cua_actions::windows {

namespace {

using platform::win::widen;

// Unpaired surrogates become U+FFFD.
std::string narrow(const std::wstring& utf16) { return platform::win::narrow(utf16).value_or(std::string()); }

HWND to_hwnd(std::uint64_t h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }

std::string system_message(DWORD code) {
  std::string text = trim_unicode_space(narrow(platform::win::system_text(code)));
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

// Output bytes of a child: UTF-8 when they are well-formed UTF-8 (a script
// that switched its output encoding, or plain ASCII), otherwise the console
// code page that a console program writes in by default.
std::string decode_child_output(const std::string& bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  const UINT cp = GetOEMCP();
  int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return sanitize_utf8(bytes);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  return narrow(w);
}

// Drops an incomplete UTF-8 sequence that a cut at the output cap left at
// the end, so the rest still reads as UTF-8.
void drop_cut_sequence(std::string& bytes) {
  for (int i = 0; i < 3 && !bytes.empty() && !is_valid_utf8(bytes); ++i) bytes.pop_back();
}

// The clipboard, open for one use by this thread, closed on every path.
class OpenedClipboard {
 public:
  OpenedClipboard() : open_(OpenClipboard(nullptr) != FALSE) {}
  ~OpenedClipboard() {
    if (open_) CloseClipboard();
  }
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;
  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

// Puts a copy of the bytes on the open clipboard in the format; the memory
// is freed unless the clipboard took it.
bool put_clipboard(UINT format, const void* bytes, size_t size) {
  if (format == 0) return false;
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!mem) return false;
  void* p = GlobalLock(mem);
  if (!p) {
    GlobalFree(mem);
    return false;
  }
  std::memcpy(p, bytes, size);
  GlobalUnlock(mem);
  if (!SetClipboardData(format, mem)) {
    GlobalFree(mem);
    return false;
  }
  return true;
}

// The registered formats that keep a clipboard text out of clipboard
// history, the cloud clipboard and clipboard monitors.
bool mark_clipboard_private() {
  const DWORD no = 0;
  return put_clipboard(RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing"), &no, sizeof no) &&
         put_clipboard(RegisterClipboardFormatW(L"CanIncludeInClipboardHistory"), &no, sizeof no) &&
         put_clipboard(RegisterClipboardFormatW(L"CanUploadToCloudClipboard"), &no, sizeof no);
}

// GDI objects of one capture, given back on every path.
struct CaptureObjects {
  HDC screen = nullptr;
  HDC mem = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ replaced = nullptr;
  CaptureObjects() = default;
  CaptureObjects(const CaptureObjects&) = delete;
  CaptureObjects& operator=(const CaptureObjects&) = delete;
  ~CaptureObjects() {
    if (replaced) SelectObject(mem, replaced);
    if (bitmap) DeleteObject(bitmap);
    if (mem) DeleteDC(mem);
    if (screen) ReleaseDC(nullptr, screen);
  }
};

class Win32Desktop final : public DesktopPort {
 public:
  ScreenSize screen_size() override { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

  void set_cursor_pos(std::int32_t x, std::int32_t y) override { SetCursorPos(x, y); }

  bool send_mouse(std::uint32_t flags, std::int32_t mouse_data) override {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.mouseData = static_cast<DWORD>(mouse_data);
    in.mi.dwFlags = flags;
    return SendInput(1, &in, sizeof(INPUT)) == 1;
  }

  bool send_key(std::uint16_t vk, std::uint32_t flags) override {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = flags;
    return SendInput(1, &in, sizeof(INPUT)) == 1;
  }

  void pause_ms(int ms) override { Sleep(static_cast<DWORD>(ms)); }

  std::optional<LayoutKey> layout_key(char32_t c) override {
    if (c > 0xFFFF) return std::nullopt;
    // The layout of the window that will receive the key.
    HKL layout = GetKeyboardLayout(0);
    if (HWND fg = GetForegroundWindow()) layout = GetKeyboardLayout(GetWindowThreadProcessId(fg, nullptr));
    const SHORT r = VkKeyScanExW(static_cast<wchar_t>(c), layout);
    if (r == -1 || LOBYTE(r) == 0xFF) return std::nullopt;
    const BYTE state = HIBYTE(r);
    return LayoutKey{LOBYTE(r), (state & 1) != 0, (state & 2) != 0, (state & 4) != 0};
  }

  Result<std::vector<std::uint8_t>> capture_screen(ScreenSize size) override {
    if (size.width <= 0 || size.height <= 0) return make_error("No primary display to capture");
    const std::uint64_t bytes = static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height) * 4;
    if (bytes > 0xFFFFFFFFull) return make_error("Screen too large to capture");
    // The buffer comes first: when it cannot be had, no GDI object exists yet.
    std::vector<std::uint8_t> pixels(static_cast<size_t>(bytes), 0);
    CaptureObjects gdi;
    gdi.screen = GetDC(nullptr);
    if (!gdi.screen) return make_error("GetDC failed");
    gdi.mem = CreateCompatibleDC(gdi.screen);
    gdi.bitmap = CreateCompatibleBitmap(gdi.screen, size.width, size.height);
    if (!gdi.mem || !gdi.bitmap) return make_error("Screen capture failed: no memory for the bitmap");
    gdi.replaced = SelectObject(gdi.mem, gdi.bitmap);
    // A copy or read that fails must not come back as a black picture that
    // claims to be the screen.
    if (!BitBlt(gdi.mem, 0, 0, size.width, size.height, gdi.screen, 0, 0, SRCCOPY))
      return make_error("Screen capture failed: " + platform::win::last_error());
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size.width;
    info.bmiHeader.biHeight = -size.height;  // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = static_cast<DWORD>(pixels.size());
    const int lines = GetDIBits(gdi.mem, gdi.bitmap, 0, static_cast<UINT>(size.height), pixels.data(), &info, DIB_RGB_COLORS);
    if (lines != size.height) return make_error("Screen capture failed: " + platform::win::last_error());
    return pixels;
  }

  Result<std::optional<std::string>> clipboard_text() override {
    OpenedClipboard clipboard;
    if (!clipboard) return make_error(platform::win::last_error());
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data) return std::optional<std::string>();
    const auto* p = static_cast<const wchar_t*>(GlobalLock(data));
    if (!p) return std::optional<std::string>();
    // Unlocked again on every path, a failed allocation included.
    struct Unlock {
      HANDLE h;
      ~Unlock() { GlobalUnlock(h); }
    } unlock{data};
    const size_t cap = GlobalSize(data) / sizeof(wchar_t);
    size_t n = 0;
    while (n < cap && p[n] != L'\0') ++n;
    return std::optional<std::string>(narrow(std::wstring(p, n)));
  }

  ClipboardSet set_clipboard_text(const std::string& text, ClipboardUse use) override {
    std::wstring w = widen(text);
    w.resize(std::wcslen(w.c_str()));  // ends at the first zero character
    OpenedClipboard clipboard;
    if (!clipboard) return {false, false};
    EmptyClipboard();
    if (!put_clipboard(CF_UNICODETEXT, w.c_str(), (w.size() + 1) * sizeof(wchar_t))) return {false, true};
    if (use == ClipboardUse::Private && !mark_clipboard_private()) {
      EmptyClipboard();  // never the text without its marks
      return {false, true};
    }
    return {true, true};
  }

  bool clear_clipboard() override {
    OpenedClipboard clipboard;
    return clipboard && EmptyClipboard();
  }

  std::vector<WindowInfo> top_level_windows() override {
    std::vector<WindowInfo> out;
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
      WindowInfo info;
      info.handle = reinterpret_cast<std::uintptr_t>(h);
      info.visible = IsWindowVisible(h) != 0;
      if (info.visible) {
        wchar_t title[512];
        int n = GetWindowTextW(h, title, 512);
        if (n > 0) info.title = narrow(std::wstring(title, static_cast<size_t>(n)));
        info.ex_style = static_cast<std::uint32_t>(GetWindowLongW(h, GWL_EXSTYLE));
      }
      out.push_back(std::move(info));
    }
    return out;
  }

  void restore_window(std::uint64_t window) override { ShowWindow(to_hwnd(window), SW_RESTORE); }

  void set_foreground(std::uint64_t window) override {
    const DWORD fg_thread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    const DWORD me = GetCurrentThreadId();
    if (fg_thread != 0 && fg_thread != me) {
      AttachThreadInput(me, fg_thread, TRUE);
      SetForegroundWindow(to_hwnd(window));
      AttachThreadInput(me, fg_thread, FALSE);
    } else {
      SetForegroundWindow(to_hwnd(window));
    }
  }

  std::uint32_t window_process_id(std::uint64_t window) override {
    DWORD pid = 0;
    GetWindowThreadProcessId(to_hwnd(window), &pid);
    return pid;
  }

  bool shell_open(const std::string& file) override { return platform::open_with_system_handler(file).ok(); }

  Result<ProcessOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                    const RunLimits& limits) override {
    // Looked up here as well, for the short text an action reports when the
    // program is missing.
    if (!platform::find_program(program)) return make_error(system_message(ERROR_FILE_NOT_FOUND));
    auto run = platform::run_bounded(program, args, std::chrono::milliseconds(limits.time_limit_ms),
                                     limits.max_output_bytes);
    if (!run) return make_error(run.error());
    ProcessOutput out;
    out.timed_out = !run->exit_code.has_value();
    out.exit_code = static_cast<std::uint32_t>(run->exit_code.value_or(0));
    out.out_cut = run->out_cut;
    out.err_cut = run->err_cut;
    if (out.out_cut) drop_cut_sequence(run->out);
    if (out.err_cut) drop_cut_sequence(run->err);
    out.out = decode_child_output(run->out);
    out.err = decode_child_output(run->err);
    return out;
  }

  std::optional<std::string> env(const std::string& name) override { return platform::get_env(name); }

  bool file_exists(const std::string& path) override {
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  void print_error_line(const std::string& line) override {
    // A windowed program may have no standard error; the write then fails
    // quietly.
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
};

}  // namespace

DesktopPort& win32_desktop() {
  static Win32Desktop desktop;
  return desktop;
}

nlohmann::json dispatch(const std::string& action, const nlohmann::json& params) {
  static AppIndex index;
  return dispatch(win32_desktop(), index, action, params);
}

}  // namespace nalvo::cua_actions::windows
