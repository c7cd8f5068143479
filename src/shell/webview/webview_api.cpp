/*
 * Turns a shared library on disk into a table of typed function pointers: load_api opens the path
 * it is given, take() fills one Api field per symbol, and the caller gets either a full table or
 * an error.
 */
#include "shell/webview/webview_api.h"

#include "platform/dynamic_library.h"
#include "platform/env.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace nalvo::shell::webview {
namespace {

using platform::DynamicLibrary;

template <typename Fn>
bool take(const DynamicLibrary& lib, const char* name, Fn& out, std::string& missing) {
  // The cast relies on the field's declared type: a signature that differs from the library's
  // still compiles and loads, and shows only when called.
  out = reinterpret_cast<Fn>(lib.symbol(name));
  if (!out) missing += (missing.empty() ? "" : ", ") + std::string(name);
  return out != nullptr;
}

}  // namespace

// The build names the file, as it is the one the build puts beside the program.
const char* library_file_name() { return NALVO_WEBVIEW_LIBRARY_NAME; }

std::string default_library_path() {
  const platform::PathText path{platform::is_windows() ? '\\' : '/'};
  auto program = platform::current_executable_path();
  std::string folder = program ? path.parent(*program).value_or("") : "";
  // With no program path or parent folder to go by, the path becomes relative to the current
  // directory.
  if (folder.empty()) folder = ".";
  return path.join(folder, {library_file_name()});
}

Result<Api> load_api(const std::string& path) {
  auto lib = platform::load_dynamic_library(path);
  if (!lib) return make_error("the web view library " + path + " could not be loaded: " + lib.error());
  const DynamicLibrary& l = **lib;
  Api api;
  std::string missing;
  // A failed lookup does not stop those after it, so without webview_run and webview_bind the
  // error ends "lacks webview_run, webview_bind".
  take(l, "webview_create", api.create, missing);
  take(l, "webview_destroy", api.destroy, missing);
  take(l, "webview_run", api.run, missing);
  take(l, "webview_terminate", api.terminate, missing);
  take(l, "webview_dispatch", api.dispatch, missing);
  take(l, "webview_get_window", api.get_window, missing);
  take(l, "webview_get_native_handle", api.get_native_handle, missing);
  take(l, "webview_set_title", api.set_title, missing);
  take(l, "webview_set_size", api.set_size, missing);
  take(l, "webview_navigate", api.navigate, missing);
  take(l, "webview_init", api.init, missing);
  take(l, "webview_eval", api.eval, missing);
  take(l, "webview_bind", api.bind, missing);
  take(l, "webview_return", api.ret, missing);
  if (!missing.empty()) return make_error("the web view library " + path + " lacks " + missing);
  return api;
}

}  // namespace nalvo::shell::webview
