// A stand-in protector for tests: reversible, tagged with the owner's name so a
// value of another owner fails, and switchable to fail like a missing service.
#pragma once

#include <atomic>
#include <string>

#include "platform/data_protection.h"

namespace nalvo::platform {

class FakeDataProtector final : public DataProtector {
 public:
  explicit FakeDataProtector(std::string owner = "me") : owner_(std::move(owner)) {}

  Result<std::string> protect(std::string_view plain) override {
    if (unavailable) return make_error("fake protection service is not available");
    std::string out = "FAKE[" + owner_ + "]";
    for (unsigned char c : plain) out += static_cast<char>(c ^ 0x5a);
    return out;
  }
  Result<std::string> unprotect(std::string_view in) override {
    if (unavailable) return make_error("fake protection service is not available");
    std::string tag = "FAKE[" + owner_ + "]";
    if (in.substr(0, tag.size()) != tag) return make_error("protected for someone else");
    std::string out;
    for (unsigned char c : in.substr(tag.size())) out += static_cast<char>(c ^ 0x5a);
    return out;
  }

  std::atomic<bool> unavailable{false};

 private:
  std::string owner_;
};

}  // namespace nalvo::platform
