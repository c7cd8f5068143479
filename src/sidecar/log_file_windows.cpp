#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "sidecar/log_file.h"

namespace nalvo::sidecar {
namespace {

// Others may read, write, remove and rename the file while a line is written.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_append(const std::wstring& path) {
  // No inheritable handle: the engine and other children never get it.
  return CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// A handle kept open here would keep the folder from being removed, and the
// system has no cheap way to tell whether the path still names it: each line
// opens the file afresh.
bool append_log_line(const std::string& home, std::string_view line) {
  // The program's own threads one at a time: where appending is emulated by a
  // seek to the end and a write, two at once could land on one place.
  static std::mutex* mu = new std::mutex;
  std::lock_guard lock(*mu);
  const std::filesystem::path dir = log_folder(home);
  const std::wstring path = (dir / "app.log").wstring();
  HANDLE h = open_append(path);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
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

}  // namespace nalvo::sidecar
