// Standard error captured for a scope. The capture ends on every path out of
// the scope, an ASSERT's early return included, so the next capture of the
// program can start; when the test has failed by then, what was captured is
// printed, since it often holds the reason.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace nalvo::testing {

class CapturedStderr {
 public:
  CapturedStderr() { ::testing::internal::CaptureStderr(); }
  ~CapturedStderr() {
    release();
    if (::testing::Test::HasFailure() && !text_.empty())
      std::cerr << "--- standard error captured by the failed test ---\n" << text_ << "--- end ---\n";
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // Ends the capture (on the first call) and gives what was written.
  const std::string& text() {
    release();
    return text_;
  }

 private:
  void release() {
    if (!open_) return;
    open_ = false;
    text_ = ::testing::internal::GetCapturedStderr();
  }
  bool open_ = true;
  std::string text_;
};

}  // namespace nalvo::testing
