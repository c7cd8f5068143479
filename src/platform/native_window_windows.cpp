#include "platform/native_window.h"

#include <atomic>
#include <future>
#include <thread>

#include <windows.h>

#include "platform/win_text.h"

namespace nalvo::platform {

void show_error_box(const std::string& title, const std::string& text) {
  MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(title).c_str(), MB_OK | MB_ICONERROR);
}

namespace {

// The box runs its own loop on its thread; closed from here by its window,
// which that thread owns.
class BoxNotice final : public Notice {
 public:
  BoxNotice(std::wstring title, std::wstring text)
      : thread_([this, title = std::move(title), text = std::move(text)] {
          thread_id_ = GetCurrentThreadId();
          started_.set_value();
          MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
          done_ = true;
        }) {
    started_.get_future().wait();
  }
  ~BoxNotice() override {
    // Until the box is there to be closed, or its thread has ended.
    while (!done_) {
      EnumThreadWindows(
          thread_id_, [](HWND w, LPARAM) -> BOOL { return PostMessageW(w, WM_CLOSE, 0, 0), TRUE; }, 0);
      Sleep(50);
    }
    thread_.join();
  }

 private:
  std::promise<void> started_;
  DWORD thread_id_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Notice> show_notice(const std::string& title, const std::string& text) {
  return std::make_unique<BoxNotice>(win::widen(title), win::widen(text));
}

void use_program_icon(void* native_window) {
  HWND hwnd = static_cast<HWND>(native_window);
  if (!hwnd) return;
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  if (!icon) return;
  SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void bring_to_front(void* native_window) {
  HWND hwnd = static_cast<HWND>(native_window);
  if (!hwnd) return;
  ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
  // Allowed because the start that asked for it let this process take the
  // foreground (AllowSetForegroundWindow).
  SetForegroundWindow(hwnd);
}

}  // namespace nalvo::platform
