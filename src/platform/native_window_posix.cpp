#include "platform/native_window.h"

namespace nalvo::platform {

void show_error_box(const std::string&, const std::string&) {}

void use_program_icon(void*) {}

}  // namespace nalvo::platform
