#include "platform/web_view_settings.h"

namespace nalvo::platform {

void use_program_web_view_settings(void*) {}

void use_program_window_renderer() {}

}  // namespace nalvo::platform
