/*
 * Names the temporary files used for atomic replacement and clears away abandoned ones. The
 * writers build each name with temporary_name_for, and the cleanup accepts exactly that pattern,
 * so the two must change together.
 */
#include <system_error>

#include "platform/atomic_file.h"

namespace nalvo::platform::detail {
namespace fs = std::filesystem;

namespace {

// Matches the 16 random bytes the writers ask for, at two digits a byte.
constexpr std::size_t kHexDigits = 32;

bool is_temporary_name_for(const fs::path& target, const fs::path& candidate) {
  // Compared as native strings: no conversion that could fail on odd names.
  const auto base = target.filename().native() + fs::path::string_type(1, '.');
  const auto name = candidate.filename().native();
  const auto suffix = fs::path(".tmp").native();
  // For "a.json" the length must be 7 + 32 + 4 = 43. Checking it first also keeps the offsets
  // below within the name.
  if (name.size() != base.size() + kHexDigits + suffix.size()) return false;
  if (name.compare(0, base.size(), base) != 0 || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  for (std::size_t i = base.size(); i < base.size() + kHexDigits; ++i) {
    auto c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

fs::path temporary_name_for(const fs::path& target, const std::string& hex32) {
  fs::path tmp = target;
  // += extends the last component instead of adding one, so the file stays in the target's folder
  // and can be renamed over it.
  tmp += "." + hex32 + ".tmp";
  return tmp;
}

void remove_stale_temporaries(const fs::path& target) {
  std::error_code ec;
  // A bare file name has an empty parent, which stands for the current folder.
  const auto folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const auto& p = it->path();
    if (!is_temporary_name_for(target, p)) continue;
    // symlink_status: a link of that name is removed as the link, never followed.
    auto st = it->symlink_status(ec);
    if (ec || fs::is_directory(st)) continue;
    auto written = fs::last_write_time(p, ec);
    // A file written 4 minutes ago stays, one written 6 minutes ago goes; one whose age cannot be
    // read stays too.
    if (ec || now - written < kStaleTemporaryAge) continue;
    fs::remove(p, ec);
  }
}

}  // namespace nalvo::platform::detail
