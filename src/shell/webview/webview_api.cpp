#include "shell/webview/webview_api.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win_text.h"
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace nalvo::shell::webview {
namespace {

#ifdef _WIN32
using Library = HMODULE;

Result<Library> open_library(const std::string& path) {
  // The library's own folder is searched for what it needs, not the current one.
  HMODULE lib = LoadLibraryExW(platform::win::widen(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!lib) return make_error(platform::win::last_error());
  return lib;
}
void* symbol(Library lib, const char* name) { return reinterpret_cast<void*>(GetProcAddress(lib, name)); }

std::string program_folder() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring path(buf, n);
  const auto slash = path.find_last_of(L"\\/");
  return platform::win::narrow(slash == std::wstring::npos ? L"." : path.substr(0, slash)).value_or(".");
}
constexpr char kSeparator = '\\';
#else
using Library = void*;

Result<Library> open_library(const std::string& path) {
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    return make_error(why ? why : "unknown error");
  }
  return lib;
}
void* symbol(Library lib, const char* name) { return dlsym(lib, name); }

std::string program_folder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  std::string path = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : ".";
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}
constexpr char kSeparator = '/';
#endif

template <typename Fn>
bool take(Library lib, const char* name, Fn& out, std::string& missing) {
  out = reinterpret_cast<Fn>(symbol(lib, name));
  if (!out) missing += (missing.empty() ? "" : ", ") + std::string(name);
  return out != nullptr;
}

}  // namespace

const char* library_file_name() {
#ifdef _WIN32
  return "libwebview.dll";
#else
  return "libwebview-x64.so";
#endif
}

std::string default_library_path() { return program_folder() + kSeparator + library_file_name(); }

Result<Api> load_api(const std::string& path) {
  auto lib = open_library(path);
  if (!lib) return make_error("the web view library " + path + " could not be loaded: " + lib.error());
  Api api;
  std::string missing;
  take(*lib, "webview_create", api.create, missing);
  take(*lib, "webview_destroy", api.destroy, missing);
  take(*lib, "webview_run", api.run, missing);
  take(*lib, "webview_terminate", api.terminate, missing);
  take(*lib, "webview_dispatch", api.dispatch, missing);
  take(*lib, "webview_get_window", api.get_window, missing);
  take(*lib, "webview_set_title", api.set_title, missing);
  take(*lib, "webview_set_size", api.set_size, missing);
  take(*lib, "webview_navigate", api.navigate, missing);
  take(*lib, "webview_init", api.init, missing);
  take(*lib, "webview_eval", api.eval, missing);
  take(*lib, "webview_bind", api.bind, missing);
  take(*lib, "webview_return", api.ret, missing);
  if (!missing.empty()) return make_error("the web view library " + path + " lacks " + missing);
  return api;
}

}  // namespace nalvo::shell::webview
