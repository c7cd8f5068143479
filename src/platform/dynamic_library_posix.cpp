/*
 * Loads libraries through dlopen and looks names up with dlsym, never calling dlclose.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace nalvo::platform {
namespace {

class PosixLibrary final : public DynamicLibrary {
 public:
  explicit PosixLibrary(void* handle) : handle_(handle) {}
  void* symbol(const char* name) const override { return dlsym(handle_, name); }

 private:
  void* handle_;
};

}  // namespace

Result<std::unique_ptr<DynamicLibrary>> load_dynamic_library(const std::string& path) {
  // RTLD_NOW makes an unresolved function fail here rather than at its first call.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // Reading dlerror clears it, so its result is kept for both uses.
    const char* why = dlerror();
    return make_error(why ? why : "unknown error");
  }
  return std::unique_ptr<DynamicLibrary>(std::make_unique<PosixLibrary>(lib));
}

}  // namespace nalvo::platform
