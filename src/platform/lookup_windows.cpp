/*
 * Resolves a bare program name by first building an ordered list of folders and then probing each
 * for the file. Folders that could not be determined are left out or stay empty, and the probing
 * loop drops those along with relative ones. The first hit is returned as UTF-8.
 */
#include "platform/lookup.h"

#include <vector>

#include "platform/win_text.h"

namespace nalvo::platform {
namespace {

bool is_file(const std::wstring& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_absolute(const std::wstring& d) {
  // Accepts "C:\x" and "\\server\x". "C:x" and "\x" fail, since they depend on the current folder
  // or drive.
  return (d.size() >= 3 && d[1] == L':' && (d[2] == L'\\' || d[2] == L'/')) ||
         (d.size() >= 2 && (d[0] == L'\\' || d[0] == L'/') && (d[1] == L'\\' || d[1] == L'/'));
}

std::wstring own_folder() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // On failure n is 0, so the result is an empty folder, which the search skips.
  buf.resize(n);
  auto cut = buf.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : buf.substr(0, cut);
}

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find_first_of("\\/:") != std::string::npos) return name;
  std::wstring file = win::widen(name);
  // A dot anywhere counts as an extension: "tool" becomes "tool.exe", "tool.1" stays.
  if (name.find('.') == std::string::npos) file += L".exe";

  std::vector<std::wstring> dirs;
  dirs.push_back(own_folder());
  wchar_t buf[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  // A result above the buffer size is the size needed, with no path written.
  if (n > 0 && n <= MAX_PATH) dirs.emplace_back(buf, n);
  n = GetWindowsDirectoryW(buf, MAX_PATH);
  if (n > 0 && n <= MAX_PATH) dirs.emplace_back(buf, n);
  DWORD pn = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (pn > 0) {
    std::wstring path(pn, L'\0');
    // The first call counts the terminating null, the second does not, so this trims it.
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), pn));
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find(L';', start);
      if (end == std::wstring::npos) end = path.size();
      std::wstring d = path.substr(start, end - start);
      if (d.size() >= 2 && d.front() == L'"' && d.back() == L'"') d = d.substr(1, d.size() - 2);
      dirs.push_back(d);
      start = end + 1;
    }
  }
  for (auto& d : dirs) {
    // Empty and relative folders would mean the current folder: never searched.
    if (d.empty() || !is_absolute(d)) continue;
    std::wstring cand = d;
    if (cand.back() != L'\\' && cand.back() != L'/') cand += L'\\';
    cand += file;
    if (is_file(cand)) return win::narrow(cand);
  }
  return std::nullopt;
}

}  // namespace nalvo::platform
