/*
 * Toggles a window between maximized and restored, and pulls a window once, at the call, into the
 * work area of the monitor nearest to it; a null handle does nothing.
 */
#include "platform/window_frame.h"

#include <windows.h>

#include <algorithm>

namespace nalvo::platform {

void toggle_maximize(void* window) {
  HWND hwnd = static_cast<HWND>(window);
  if (!hwnd) return;
  ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
}

void keep_on_screen(void* window) {
  HWND hwnd = static_cast<HWND>(window);
  if (!hwnd) return;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  RECT r{};
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info) || !GetWindowRect(hwnd, &r)) return;
  const RECT& area = info.rcWork;
  const LONG width = std::min(r.right - r.left, area.right - area.left);
  const LONG height = std::min(r.bottom - r.top, area.bottom - area.top);
  // The width is capped first, so the upper bound cannot fall below area.left, as std::clamp
  // requires: 800 wide at 1800 on an area from 0 to 1920 moves to 1120.
  const LONG left = std::clamp(r.left, area.left, area.right - width);
  const LONG top = std::clamp(r.top, area.top, area.bottom - height);
  if (left != r.left || top != r.top || width != r.right - r.left || height != r.bottom - r.top)
    SetWindowPos(hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace nalvo::platform
