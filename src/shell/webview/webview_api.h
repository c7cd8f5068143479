// The webview library's C API, loaded at run time from the prebuilt library
// beside the program (libwebview.dll on Windows, libwebview-x64.so on Linux).
// Only the few entry points this backend calls are declared, from the
// library's documented API.
#pragma once

#include <string>

#include "common/result.h"

namespace nalvo::shell::webview {

using Handle = void*;  // webview_t

// Size hints of webview_set_size.
inline constexpr int kHintNone = 0;
inline constexpr int kHintMin = 1;
inline constexpr int kHintFixed = 3;

// Kinds of webview_get_native_handle: the web view itself (WebKitWebView on
// Linux, ICoreWebView2Controller on Windows).
inline constexpr int kNativeBrowserController = 2;

using DispatchFn = void (*)(Handle w, void* arg);
// id: the call's id for webview_return; req: the JSON array of the arguments.
using BindFn = void (*)(const char* id, const char* req, void* arg);

struct Api {
  Handle (*create)(int debug, void* window) = nullptr;
  int (*destroy)(Handle) = nullptr;
  int (*run)(Handle) = nullptr;
  int (*terminate)(Handle) = nullptr;
  int (*dispatch)(Handle, DispatchFn, void* arg) = nullptr;
  void* (*get_window)(Handle) = nullptr;
  void* (*get_native_handle)(Handle, int kind) = nullptr;
  int (*set_title)(Handle, const char* title) = nullptr;
  int (*set_size)(Handle, int width, int height, int hints) = nullptr;
  int (*navigate)(Handle, const char* url) = nullptr;
  int (*init)(Handle, const char* js) = nullptr;
  int (*eval)(Handle, const char* js) = nullptr;
  int (*bind)(Handle, const char* name, BindFn fn, void* arg) = nullptr;
  // status 0 resolves the page's promise with result (JSON), else rejects it.
  int (*ret)(Handle, const char* id, int status, const char* result) = nullptr;
};

// The library's file name, and where the program looks for it: beside itself.
const char* library_file_name();
std::string default_library_path();

// Loads the library and every entry point; fails naming the file and what is
// missing. The library stays loaded for the life of the process.
Result<Api> load_api(const std::string& path);

}  // namespace nalvo::shell::webview
