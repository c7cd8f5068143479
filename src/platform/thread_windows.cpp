/*
 * Runs a function on a new thread and waits for it, which keeps the borrowed fn alive; the thread
 * name is not used.
 */
#include <windows.h>

#include "platform/thread.h"
#include "platform/win_text.h"

namespace nalvo::platform {

Status run_on_thread_with_stack(std::size_t stack_bytes, const char*, const std::function<void()>& fn) {
  HANDLE thread = CreateThread(
      nullptr, stack_bytes,
      [](LPVOID arg) -> DWORD {
        (*static_cast<const std::function<void()>*>(arg))();
        return 0;
      },
      const_cast<std::function<void()>*>(&fn), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return make_error(win::last_error());
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace nalvo::platform
