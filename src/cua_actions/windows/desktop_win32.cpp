#include "cua_actions/windows/desktop_win32.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "cua_actions/windows/actions.h"
#include "cua_actions/windows/command_line.h"
#include "cua_actions/windows/text.h"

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

std::wstring folder_of(const std::wstring& path) {
  size_t at = path.find_last_of(L"\\/");
  return at == std::wstring::npos ? std::wstring() : path.substr(0, at);
}

bool is_file(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The program search for a bare name: the program's own folder, the system
// folder, the Windows folder, then PATH; never the current folder.
std::wstring find_program(const std::wstring& name) {
  std::wstring file = name;
  if (file.find(L'.') == std::wstring::npos) file += L".exe";
  std::vector<std::wstring> folders;
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  if (n > 0 && n < std::size(buf)) folders.push_back(folder_of(std::wstring(buf, n)));
  n = GetSystemDirectoryW(buf, static_cast<UINT>(std::size(buf)));
  if (n > 0 && n < std::size(buf)) folders.emplace_back(buf, n);
  n = GetWindowsDirectoryW(buf, static_cast<UINT>(std::size(buf)));
  if (n > 0 && n < std::size(buf)) folders.emplace_back(buf, n);
  DWORD len = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (len > 0) {
    std::wstring path(len, L'\0');
    len = GetEnvironmentVariableW(L"PATH", path.data(), len);
    path.resize(len);
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find(L';', start);
      if (end == std::wstring::npos) end = path.size();
      std::wstring dir = path.substr(start, end - start);
      if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
      if (!dir.empty()) folders.push_back(dir);
      start = end + 1;
    }
  }
  for (const std::wstring& dir : folders) {
    std::wstring candidate = dir + L"\\" + file;
    if (is_file(candidate)) return candidate;
  }
  return {};
}

std::string read_all(HANDLE h) {
  std::string out;
  char buf[16384];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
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
    const std::wstring path = find_program(widen(program));
    if (path.empty()) return make_error(system_message(ERROR_FILE_NOT_FOUND));
    std::wstring cmdline = widen(build_command_line(program, args));

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE in_r = nullptr, in_w = nullptr, out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
    auto close = [](HANDLE& h) {
      if (h) CloseHandle(h);
      h = nullptr;
    };
    if (!CreatePipe(&in_r, &in_w, &sa, 0) || !CreatePipe(&out_r, &out_w, &sa, 0) ||
        !CreatePipe(&err_r, &err_w, &sa, 0)) {
      DWORD e = GetLastError();
      for (HANDLE* h : {&in_r, &in_w, &out_r, &out_w, &err_r, &err_w}) close(*h);
      return make_error(system_message(e));
    }
    // Our ends stay in this process.
    SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);

    // Only this child's three pipe ends are inherited, so a child started
    // at the same time by another action cannot hold our pipes open.
    HANDLE inherit[3] = {in_r, out_w, err_w};
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    bool have_list = InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                     UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                               sizeof inherit, nullptr, nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in_r;
    si.StartupInfo.hStdOutput = out_w;
    si.StartupInfo.hStdError = err_w;
    si.lpAttributeList = have_list ? attrs : nullptr;
    PROCESS_INFORMATION pi{};
    // No console window: nothing takes the focus or shows in the next
    // screenshot.
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
    BOOL started = CreateProcessW(path.c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                  &si.StartupInfo, &pi);
    DWORD start_error = started ? 0 : GetLastError();
    if (have_list) DeleteProcThreadAttributeList(attrs);
    close(in_r);
    close(out_w);
    close(err_w);
    close(in_w);  // empty standard input: the child reads its end at once
    if (!started) {
      close(out_r);
      close(err_r);
      return make_error(system_message(start_error));
    }
    std::string err_bytes;
    std::thread err_reader([&] { err_bytes = read_all(err_r); });
    std::string out_bytes = read_all(out_r);
    err_reader.join();
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    close(out_r);
    close(err_r);
    return ProcessOutput{code, decode_child_output(out_bytes), decode_child_output(err_bytes)};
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
