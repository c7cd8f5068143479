#include "platform/native_window.h"

#include <windows.h>

#include "platform/win_text.h"

namespace nalvo::platform {

void show_error_box(const std::string& title, const std::string& text) {
  MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(title).c_str(), MB_OK | MB_ICONERROR);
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
