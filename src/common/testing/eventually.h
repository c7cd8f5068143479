// Waiting in a test for a state that must come. The limit only ends a wait
// that would otherwise hang the run, so it lies far beyond what a loaded
// two-core machine needs: reaching it is the failure, never the measure.
#pragma once

#include <chrono>
#include <thread>

namespace nalvo::testing {

inline constexpr std::chrono::seconds kStateWait{90};

// True once done() holds; false when it still does not after the limit.
template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds limit = kStateWait) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace nalvo::testing
