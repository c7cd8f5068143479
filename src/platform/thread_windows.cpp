#include <windows.h>

#include <string>

#include "platform/thread.h"
#include "platform/win_text.h"

namespace nalvo::platform {

namespace {
// The system's text in UTF-8, as every other text of the program.
std::string last_error_text(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r')) w.pop_back();
  std::string out = win::narrow(w).value_or("");
  return out.empty() ? "error " + std::to_string(code) : out;
}
}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const char*, const std::function<void()>& fn) {
  HANDLE thread = CreateThread(
      nullptr, stack_bytes,
      [](LPVOID arg) -> DWORD {
        (*static_cast<const std::function<void()>*>(arg))();
        return 0;
      },
      const_cast<std::function<void()>*>(&fn), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return make_error(last_error_text(GetLastError()));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace nalvo::platform
