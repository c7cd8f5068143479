// Opens a file, folder or web address with the system's default handler. The
// text is handed over as one argument, never through a shell, so none of its
// characters acts as command syntax. Fails with the opener's own error text.
#pragma once

#include <string>

#include "common/result.h"

namespace nalvo::platform {

Status open_with_system_handler(const std::string& path_or_url);

}  // namespace nalvo::platform
