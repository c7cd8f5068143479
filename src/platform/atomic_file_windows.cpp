#include "platform/atomic_file.h"

#include <windows.h>

#include "platform/secure_random.h"
#include "platform/win_text.h"

namespace nalvo::platform {
namespace {

std::wstring hex(const std::string& bytes) {
  static const wchar_t* digits = L"0123456789abcdef";
  std::wstring out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  std::wstring tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 8 && h == INVALID_HANDLE_VALUE; ++attempt) {
    auto r = secure_random_bytes(16);
    if (!r.ok()) return make_error(r.error());
    tmp = target.wstring() + L"." + hex(r.value()) + L".tmp";
    // CREATE_NEW fails when the name exists: nobody can plant the file first.
    h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return make_error(win::error_text(GetLastError()));
  }
  if (h == INVALID_HANDLE_VALUE) return make_error("could not create a temporary file beside the store");
  auto fail = [&](DWORD code) -> Status {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(tmp.c_str());
    return make_error(win::error_text(code));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!WriteFile(h, bytes.data() + done, want, &n, nullptr) || n == 0) return fail(GetLastError());
    done += n;
  }
  if (!FlushFileBuffers(h)) return fail(GetLastError());
  CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
  // Another program reading the file at this moment (a virus scanner, an
  // editor) makes the replace fail for a short while: try again briefly.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(tmp.c_str(), target.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
    DWORD code = GetLastError();
    bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    if (!busy || attempt >= 100) return fail(code);
    Sleep(5);
  }
  return {};
}

}  // namespace nalvo::platform
