// Replacing a small file in one step.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace nalvo::platform {

// Writes `bytes` to a new file with an unpredictable name, created exclusively
// in the folder of `target` (readable by the user only where the system has
// such modes), flushes it to disk and renames it over `target`, so a reader
// sees the old or the new content, never a mix. On Windows a rename blocked by
// another program's open handle is tried again for about half a second. On
// failure the temporary file is removed and `target` is unchanged; the error
// is the system's own text.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace nalvo::platform
