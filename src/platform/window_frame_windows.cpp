#include "platform/window_frame.h"

#include <windows.h>

namespace nalvo::platform {

void toggle_maximize(void* window) {
  HWND hwnd = static_cast<HWND>(window);
  if (!hwnd) return;
  ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
}

}  // namespace nalvo::platform
