// Whether a call holds its caller: "it has not returned yet" proves nothing
// until the calling thread is seen asleep in the call's wait.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#endif

#include "common/testing/eventually.h"

namespace nalvo::testing {

// The calling thread as the system's list of threads names it; never 0.
inline long current_thread_id() {
#ifdef __linux__
  return static_cast<long>(::syscall(SYS_gettid));
#else
  return 1;  // no list to read: any mark that it has started
#endif
}

// Waits until the thread sleeps (in the call it was about to make) or the
// call has returned; true when the thread was seen asleep with the call still
// out. Without thread states to read (Windows), the thread gets a moment.
// `thread` is 0 until the thread has set it, just before the call.
template <class Returned>
bool seen_waiting(const std::atomic<long>& thread, Returned&& returned) {
  eventually([&] { return thread.load() != 0 || returned(); });
#ifdef __linux__
  auto asleep = [&] {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread.load()) + "/stat");
    const std::string all((std::istreambuf_iterator<char>(stat)), {});
    const auto paren = all.rfind(')');
    return paren != std::string::npos && all.compare(paren, 3, ") S") == 0;
  };
  eventually([&] { return returned() || asleep(); });
#else
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
#endif
  return !returned();
}

}  // namespace nalvo::testing
