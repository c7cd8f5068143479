#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "platform/log_file.h"

namespace nalvo::platform {
namespace {

// Others may read, write, remove and rename the file while a line is written.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string join(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  return dir.back() == '\\' || dir.back() == '/' ? dir + name : dir + "\\" + name;
}

std::filesystem::path utf8_path(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }

HANDLE open_append(const std::wstring& path) {
  // No inheritable handle: the engine and other children never get it.
  return CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string log_file_path(const std::string& home) { return join(join(join(home, ".nalvo"), "logs"), "app.log"); }

// A handle kept open here would keep the folder from being removed, and the
// system has no cheap way to tell whether the path still names it: each line
// opens the file afresh. The profile folder is the user's alone already.
bool append_log_line(const std::string& home, std::string_view line) {
  // The program's own threads one at a time: where appending is emulated by a
  // seek to the end and a write, two at once could land on one place.
  static std::mutex* mu = new std::mutex;
  std::lock_guard lock(*mu);
  const std::filesystem::path file = utf8_path(log_file_path(home));
  const std::wstring path = file.wstring();
  HANDLE h = open_append(path);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return false;
    h = open_append(path);
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < line.size();) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(line.size() - done, 1u << 30));
    ok = WriteFile(h, line.data() + done, want, &n, nullptr) && n > 0;
    done += n;
  }
  CloseHandle(h);
  return ok;
}

void close_log_file() {}

}  // namespace nalvo::platform
