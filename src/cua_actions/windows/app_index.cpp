/*
 * Turns Start-menu folders and a fixed program table into one list of launchable entries, and
 * picks entries or open windows by name. Entries are gathered in order of preference, filtered,
 * then reduced to the first holder of each name, so the gathering order decides which duplicate
 * survives. Names are lower-cased before any comparison, and queries match as substrings. The
 * environment, file checks and window list come through the desktop port, while folder scans go
 * straight to the file system.
 */
#include "cua_actions/windows/app_index.h"

#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "cua_actions/windows/text.h"

namespace nalvo::cua_actions::windows {

namespace fs = std::filesystem;

namespace {

// Going through u8string makes the path constructor read the bytes as UTF-8, not as the platform's
// narrow encoding.
fs::path to_path(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// A path as UTF-8; false when it cannot be represented (not valid Unicode).
bool path_text(const fs::path& p, std::string& out) {
  // The conversion can throw, and where paths are plain bytes it may copy them unchecked, so the
  // result is validated too.
  try {
    std::u8string u = p.u8string();
    out.assign(u.begin(), u.end());
    return is_valid_utf8(out);
  } catch (...) {
    return false;
  }
}

// The second argument must already be lower case; only A to Z are folded in the first.
bool lower_ascii_equals(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

Result<std::vector<WinAppEntry>> scan(const fs::path& folder, std::set<fs::path>& on_path) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return make_error("cannot list " + folder.string() + ": " + ec.message());
  // A folder link that leads back into a folder being scanned would recurse
  // without end; each real folder is entered once along a path.
  fs::path real = fs::weakly_canonical(folder, ec);
  if (ec) real = folder;
  // Meeting a folder again on its own path is an empty success, so the caller's scan goes on.
  if (!on_path.insert(real).second) return std::vector<WinAppEntry>{};
  std::vector<WinAppEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    // A separate error code keeps one unreadable entry from ending the loop; such an entry counts
    // as a non-folder and is judged by its extension.
    std::error_code dec;
    if (entry.is_directory(dec)) {
      auto sub = scan(entry.path(), on_path);
      if (sub) out.insert(out.end(), sub->begin(), sub->end());
      continue;
    }
    const fs::path& p = entry.path();
    std::string ext, stem, full;
    // A file named just ".lnk" has an empty extension and is dropped here.
    if (!path_text(p.extension(), ext) || !lower_ascii_equals(ext, ".lnk")) continue;
    if (!path_text(p.stem(), stem) || stem.empty()) continue;
    path_text(p, full);
    out.push_back({stem, sanitize_utf8(full), ""});
  }
  // Erasing before either return lets a sibling link enter the same folder later; only ancestors
  // stay blocked.
  on_path.erase(real);
  if (ec) return make_error("cannot read listing of " + folder.string() + ": " + ec.message());
  return out;
}

struct SystemProgram {
  const char* name;
  const char* exe;
};
constexpr SystemProgram kSystemPrograms[] = {
    {"Notepad", "notepad.exe"},        {"Command Prompt", "cmd.exe"},  {"PowerShell", "powershell.exe"},
    {"Windows Terminal", "wt.exe"},    {"Paint", "mspaint.exe"},       {"WordPad", "write.exe"},
    {"Registry Editor", "regedit.exe"}, {"Task Manager", "taskmgr.exe"}, {"File Explorer", "explorer.exe"},
    {"Calculator", "calc.exe"},
};

// These must stay lower case, since they are searched for in lower-cased names.
constexpr std::string_view kExcludedWords[] = {"uninstall", "setup",   "readme",
                                               "documentation", "license", "release notes"};

}  // namespace

Result<std::vector<WinAppEntry>> win_scan_lnk_dir(const std::string& folder) {
  std::set<fs::path> on_path;
  return scan(to_path(folder), on_path);
}

std::vector<WinAppEntry> build_app_index(DesktopPort& desktop) {
  const std::string programs = "\\Microsoft\\Windows\\Start Menu\\Programs";
  std::vector<WinAppEntry> all;
  for (auto [var, fallback] : {std::pair<const char*, const char*>{"ProgramData", "C:\\ProgramData"},
                               std::pair<const char*, const char*>{"APPDATA", ""}}) {
    auto entries = win_scan_lnk_dir(desktop.env(var).value_or(fallback) + programs);
    // A folder that cannot be listed adds nothing, and the build continues.
    if (entries) all.insert(all.end(), entries->begin(), entries->end());
  }
  const std::string root = desktop.env("SystemRoot").value_or("C:\\Windows");
  for (const SystemProgram& p : kSystemPrograms) {
    const std::string exe = p.exe;
    if (exe == "calc.exe" || desktop.file_exists(root + "\\System32\\" + exe)) all.push_back({p.name, "", exe});
  }
  std::vector<WinAppEntry> out;
  std::set<std::string> seen;
  for (WinAppEntry& e : all) {
    const std::string lower = to_lower_utf8(e.name);
    bool excluded = false;
    for (std::string_view w : kExcludedWords) excluded = excluded || lower.find(w) != std::string::npos;
    // With a "NOTEPAD" shortcut gathered earlier, the system program "Notepad" is dropped here, so
    // the kept entry has a lnk_path and no exe.
    if (excluded || !seen.insert(lower).second) continue;
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<WinAppEntry> choose_app_entry(const std::vector<WinAppEntry>& index, const std::string& query) {
  const std::string q = to_lower_utf8(query);
  for (const WinAppEntry& e : index)
    if (to_lower_utf8(e.name) == q) return e;
  const WinAppEntry* best = nullptr;
  // For "cod", "Visual Studio Code" (18 bytes) gives way to "Code" (4), and "Coder" (5) does not
  // replace it. An empty query is found in every name, so the shortest wins.
  for (const WinAppEntry& e : index)
    if (to_lower_utf8(e.name).find(q) != std::string::npos && (!best || e.name.size() < best->name.size()))
      best = &e;
  if (best) return *best;
  return std::nullopt;
}

std::optional<std::uint64_t> win_find_window(DesktopPort& desktop, const std::string& query) {
  constexpr std::uint32_t kToolWindow = 0x80;
  const std::string q = to_lower_utf8(query);
  for (const WindowInfo& w : desktop.top_level_windows()) {
    if (!w.visible || w.title.empty()) continue;
    // An empty query matches any title, giving the first visible, titled window without the tool
    // bit.
    if (to_lower_utf8(w.title).find(q) != std::string::npos && !(w.ex_style & kToolWindow)) return w.handle;
  }
  return std::nullopt;
}

}  // namespace nalvo::cua_actions::windows
