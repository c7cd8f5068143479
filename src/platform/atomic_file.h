// Reading and replacing a small file in one step.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nalvo::platform {

// The whole content of `path`, nullopt when it does not exist. Fails with the
// cause (the system's text, or what kind of file it is) when it cannot be
// opened or read, is not a regular file (a folder, a FIFO, a device; on POSIX a
// symbolic link too) or holds more than `max_bytes`. Never waits on a FIFO or
// device and never reads past the cap.
Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

// Writes `bytes` to a new file with an unpredictable name, created exclusively
// in the folder of `target` (readable by the user only where the system has
// such modes), flushes it to disk and renames it over `target`, so a reader
// sees the old or the new content, never a mix. On Windows a rename blocked by
// another program's open handle is tried again for about half a second. On
// failure the temporary file is removed and `target` is unchanged; the error
// is the system's own text.
//
// First removes temporary files of `target` that a save killed midway left
// behind: names of this function's own pattern, last written longer ago than
// any save takes (a younger one may belong to a save of another process).
Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// How old a temporary file of replace_file_atomically must be to count as left
// behind.
inline constexpr std::chrono::minutes kStaleTemporaryAge{5};

namespace detail {
// `target` followed by ".", 32 lower-case hex digits and ".tmp".
std::filesystem::path temporary_name_for(const std::filesystem::path& target, const std::string& hex32);
// Removes the temporary files of `target` older than kStaleTemporaryAge. Best
// effort: one that cannot be removed stays.
void remove_stale_temporaries(const std::filesystem::path& target);
}  // namespace detail

}  // namespace nalvo::platform
