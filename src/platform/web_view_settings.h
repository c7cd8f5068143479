// The settings of the webview library's web view that the program chooses
// itself instead of the library's defaults.
#pragma once

#include <functional>
#include <string>

namespace nalvo::platform {

// Gives the web view the program's settings where the system's web view has
// them: on Linux (WebKitGTK 6.0) no GPU compositing, document-viewer caches,
// no developer extras, no windows opened by script, no back-forward swipes,
// as the GTK 3 program's own web view has them; the environment's proxies,
// with this machine's addresses direct (web_view_proxy.h). Windows' web view
// keeps its own, loopback direct among them. `view`: the library's browser
// controller (the WebKitWebView on Linux). UI thread, before the first
// navigation.
void use_program_web_view_settings(void* view);

// Keeps the view's documents on `origin` ("http://127.0.0.1:<port>"): a
// navigation anywhere else, or a new window, is refused, and one to a web
// address that the user's click started is handed to `open_elsewhere` (the
// system browser) instead. Linux: WebKit's policy decisions. Windows: nothing
// here (the toolchain has no WebView2 interfaces); the window's own page
// brings it back (webview_shell.cpp). UI thread, before the first navigation.
void keep_on_origin(void* view, const std::string& origin, std::function<void(const std::string&)> open_elsewhere);

}  // namespace nalvo::platform
