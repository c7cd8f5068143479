// Windows: the user-scope data protection service (DPAPI).
#include <windows.h>
#include <dpapi.h>

#include "platform/data_protection.h"
#include "platform/win_text.h"

namespace nalvo::platform {
namespace {

// Keeps no state: each call points DPAPI at the caller's bytes, then copies the result out of a
// buffer that DPAPI allocates and the call must free.
class DpapiProtector final : public DataProtector {
 public:
  Result<std::string> protect(std::string_view plain) override {
    // The blob's pointer is not const, though DPAPI only reads the input; hence the cast.
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"nalvo", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      return make_error("the data protection service (DPAPI) failed: " + win::error_text(GetLastError()));
    std::string r(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return r;
  }
  Result<std::string> unprotect(std::string_view bytes) override {
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    DATA_BLOB out{};
    // No extra entropy is given, matching protect: both calls must pass the same, or the value
    // can't be opened.
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      return make_error("the data protection service (DPAPI) could not unprotect the value: " +
                        win::error_text(GetLastError()));
    std::string r(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // This buffer holds the plain bytes, so it is wiped before LocalFree returns it to the heap.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return r;
  }
};

}  // namespace

std::unique_ptr<DataProtector> make_system_data_protector(const std::string&) {
  return std::make_unique<DpapiProtector>();
}

}  // namespace nalvo::platform
