// The applications "open_app" can start: Start-menu shortcuts of all users and
// of the user, and a few system programs; and the window search.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "cua_actions/windows/desktop_port.h"

namespace nalvo::cua_actions::windows {

struct WinAppEntry {
  std::string name;      // shortcut file name without ".lnk", or "Notepad"
  std::string lnk_path;  // full path of the shortcut; empty for a system program
  std::string exe;       // "notepad.exe" for a system program; empty for a shortcut
  bool operator==(const WinAppEntry&) const = default;
};

// The shortcuts (".lnk" in any letter case) in the folder and all its
// subfolders, in listing order with each subfolder's entries at its place.
// Fails when the folder cannot be listed; a subfolder that cannot is skipped.
// Folders are followed through links, but never twice along one path.
Result<std::vector<WinAppEntry>> win_scan_lnk_dir(const std::string& folder);

// Builds the index: all-users shortcuts, the user's, the system programs that
// exist; entries with an excluded word dropped, then duplicate names (letter
// case ignored) after the first.
std::vector<WinAppEntry> build_app_index(DesktopPort& desktop);

// Exact name (case ignored) first, else the shortest name containing the
// query (UTF-8 bytes, earliest on ties); nullopt when neither.
std::optional<WinAppEntry> choose_app_entry(const std::vector<WinAppEntry>& index, const std::string& query);

// The first visible top-level window with a title containing the query
// (case ignored) that is not a tool window.
std::optional<std::uint64_t> win_find_window(DesktopPort& desktop, const std::string& query);

// The index, built by its first user under a once-only guard and then only
// read. The program keeps one for its lifetime; tests make their own.
class AppIndex {
 public:
  const std::vector<WinAppEntry>& get(DesktopPort& desktop) {
    std::call_once(once_, [&] { entries_ = build_app_index(desktop); });
    return entries_;
  }

 private:
  std::once_flag once_;
  std::vector<WinAppEntry> entries_;
};

}  // namespace nalvo::cua_actions::windows
