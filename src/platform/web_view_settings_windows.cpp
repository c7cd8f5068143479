#include "platform/web_view_settings.h"

namespace nalvo::platform {

// WebView2 sends loopback (127.0.0.0/8, localhost, [::1]) direct whatever
// proxy the system names, unless its browser arguments add "<-loopback>" to
// the bypass list; nothing here does, and nothing may.
void use_program_web_view_settings(void*) {}

void keep_on_origin(void*, const std::string&, std::function<void(const std::string&)>) {}

}  // namespace nalvo::platform
