// The operating system's per-user data protection: bytes protected here can be
// unprotected again only by the same user (Windows: DPAPI in user scope; Linux:
// a per-user key kept in the desktop keyring through the Secret Service, each
// value sealed with an authenticated cipher).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nalvo::platform {

class DataProtector {
 public:
  virtual ~DataProtector() = default;
  // Opaque protected bytes, or an error text naming what is missing (for
  // example the keyring service). Never falls back to the plain bytes.
  virtual Result<std::string> protect(std::string_view plain) = 0;
  // The plain bytes, or an error when they were protected for someone else,
  // were changed, or the protection service cannot be reached.
  virtual Result<std::string> unprotect(std::string_view protected_bytes) = 0;
};

// The system's protector for the signed-in user. `key_name` tells apart keys of
// one user (tests use a second name to stand for another user's key); Windows
// has one per user and ignores it. Any thread; calls may wait on the system.
std::unique_ptr<DataProtector> make_system_data_protector(const std::string& key_name = "credentials");

}  // namespace nalvo::platform
