#include "cua_actions/windows/desktop_win32.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "cua_actions/windows/actions.h"
#include "cua_actions/windows/text.h"
#include "platform/lookup.h"
#include "platform/process.h"

namespace nalvo::cua_actions::windows {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  // Without WC_ERR_INVALID_CHARS unpaired surrogates become U+FFFD.
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

HWND to_hwnd(std::uint64_t h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }

std::string system_message(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? trim_unicode_space(narrow(std::wstring(buf, n))) : std::string();
  if (buf) LocalFree(buf);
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

std::string read_all(platform::ReadPipe& pipe) {
  std::string out;
  char buf[16384];
  for (;;) {
    auto got = pipe.read(buf, sizeof buf);
    if (!got || got.value() == 0) break;
    out.append(buf, got.value());
  }
  return out;
}

// Keeps COM initialised on this thread for one shell call, as the shell's
// open of shortcuts needs.
struct ComScope {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

class Win32Desktop final : public DesktopPort {
 public:
  ScreenSize screen_size() override { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

  void set_cursor_pos(std::int32_t x, std::int32_t y) override { SetCursorPos(x, y); }

  void send_mouse(std::uint32_t flags, std::int32_t mouse_data) override {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.mouseData = static_cast<DWORD>(mouse_data);
    in.mi.dwFlags = flags;
    SendInput(1, &in, sizeof(INPUT));
  }

  void send_key(std::uint16_t vk, std::uint32_t flags) override {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = flags;
    SendInput(1, &in, sizeof(INPUT));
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
    HDC screen = GetDC(nullptr);
    if (!screen) return make_error("GetDC failed");
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, size.width, size.height);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, size.width, size.height, screen, 0, 0, SRCCOPY);
    std::vector<std::uint8_t> pixels(static_cast<size_t>(size.width) * size.height * 4, 0);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size.width;
    info.bmiHeader.biHeight = -size.height;  // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = static_cast<DWORD>(pixels.size());
    GetDIBits(mem, bmp, 0, static_cast<UINT>(size.height), pixels.data(), &info, DIB_RGB_COLORS);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return pixels;
  }

  std::optional<std::string> clipboard_text() override {
    if (!OpenClipboard(nullptr)) return std::nullopt;
    std::optional<std::string> out;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
        const size_t cap = GlobalSize(data) / sizeof(wchar_t);
        size_t n = 0;
        while (n < cap && p[n] != L'\0') ++n;
        out = narrow(std::wstring(p, n));
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
    return out;
  }

  bool set_clipboard_text(const std::string& text) override {
    std::wstring w = widen(text);
    w.resize(std::wcslen(w.c_str()));  // ends at the first zero character
    const size_t bytes = (w.size() + 1) * sizeof(wchar_t);
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!mem) {
      CloseClipboard();
      return false;
    }
    void* p = GlobalLock(mem);
    if (!p) {
      GlobalFree(mem);
      CloseClipboard();
      return false;
    }
    std::memcpy(p, w.c_str(), bytes);
    GlobalUnlock(mem);
    if (!SetClipboardData(CF_UNICODETEXT, mem)) {
      GlobalFree(mem);
      CloseClipboard();
      return false;
    }
    CloseClipboard();
    return true;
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

  bool shell_open(const std::string& file) override {
    ComScope com;
    const std::wstring w = widen(file);
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    // No error dialogs, and done before returning (this thread pumps no
    // messages for a deferred launch).
    sei.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    sei.lpVerb = L"open";
    sei.lpFile = w.c_str();
    sei.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&sei) != FALSE;
  }

  Result<ProcessOutput> run_program(const std::string& program, const std::vector<std::string>& args) override {
    // Looked up here as well, for the short text an action reports when the
    // program is missing.
    if (!platform::find_program(program)) return make_error(system_message(ERROR_FILE_NOT_FOUND));
    // Not contained: whatever the script starts (an application it opens)
    // must outlive the script, and a job would end it with the script.
    auto started = platform::spawn({program, args, /*pipe_stdio=*/true, /*contain=*/false});
    if (!started) return make_error(started.error());
    platform::Process& child = *started.value();
    child.stdin_pipe.reset();  // empty standard input: the child reads its end at once
    std::string err_bytes;
    std::thread err_reader([&] { err_bytes = read_all(*child.stderr_pipe); });
    std::string out_bytes = read_all(*child.stdout_pipe);
    err_reader.join();
    auto code = child.wait();
    if (!code) return make_error(code.error());
    return ProcessOutput{static_cast<std::uint32_t>(code.value()), decode_child_output(out_bytes),
                         decode_child_output(err_bytes)};
  }

  std::optional<std::string> env(const std::string& name) override {
    const std::wstring w = widen(name);
    DWORD len = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (len == 0) return std::nullopt;
    std::wstring value(len, L'\0');
    len = GetEnvironmentVariableW(w.c_str(), value.data(), len);
    value.resize(len);
    if (value.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(value.size()),
                                nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;  // not valid Unicode
    return narrow(value);
  }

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
