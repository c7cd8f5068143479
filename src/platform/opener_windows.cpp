#include "platform/opener.h"

#include "platform/win_text.h"

#include <objbase.h>
#include <shellapi.h>

namespace nalvo::platform {

Status open_with_system_handler(const std::string& path_or_url) {
  if (path_or_url.empty()) return make_error("nothing to open: the path is empty");
  // The shell's open runs shell extensions (shortcuts, URL handlers) that need
  // COM on the calling thread; callers are worker and UI threads alike. A
  // thread that already has another apartment keeps it.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  struct ComScope {
    HRESULT hr;
    ~ComScope() {
      if (SUCCEEDED(hr)) CoUninitialize();
    }
  } scope{com};
  // The shell's own open action: the text is one file name, never a command line.
  std::wstring file = win::widen(path_or_url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return {};
  return make_error(win::last_error());
}

}  // namespace nalvo::platform
