#include "platform/dynamic_library.h"

#include <windows.h>

#include "platform/win_text.h"

namespace nalvo::platform {
namespace {

class WinLibrary final : public DynamicLibrary {
 public:
  explicit WinLibrary(HMODULE handle) : handle_(handle) {}
  void* symbol(const char* name) const override { return reinterpret_cast<void*>(GetProcAddress(handle_, name)); }

 private:
  HMODULE handle_;
};

}  // namespace

Result<std::unique_ptr<DynamicLibrary>> load_dynamic_library(const std::string& path) {
  // The library's own folder is searched for what it needs, not the current one.
  HMODULE lib = LoadLibraryExW(win::widen(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!lib) return make_error(win::last_error());
  return std::unique_ptr<DynamicLibrary>(std::make_unique<WinLibrary>(lib));
}

}  // namespace nalvo::platform
