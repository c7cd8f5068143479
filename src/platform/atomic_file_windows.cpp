/*
 * Reads and replaces small files through the Win32 calls. Reading checks the kind and size of the
 * open handle before taking any content, then counts again as it reads. Replacing writes and
 * flushes a temporary file, closes it and moves it over the target, and repeats the move for a
 * short time while another program is in the way. Error codes are fetched before any cleanup call
 * can change them.
 */
#include <windows.h>

#include "platform/atomic_file.h"
#include "platform/secure_random.h"
#include "platform/win_text.h"

namespace nalvo::platform {

Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // All three share modes are given, so this read does not stop other programs from reading,
  // writing, renaming or deleting the file.
  HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // A missing file and a missing folder both give nullopt, a success without content.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return make_error(win::error_text(code));
  }
  // Closes the handle on each return below.
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{h};
  // A pipe or a device (a console, say) would never end.
  if (GetFileType(h) != FILE_TYPE_DISK) return make_error("it is not a regular file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return make_error(win::error_text(GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return make_error("it is not a regular file");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) return make_error(win::error_text(GetLastError()));
  const std::string too_large = "it is larger than " + std::to_string(max_bytes) + " bytes";
  // Refuses before reading; a file of exactly max_bytes passes.
  if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) return make_error(too_large);
  std::string text;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return make_error(win::error_text(GetLastError()));
    // A successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    // The file may grow while it is read.
    if (text.size() + n > max_bytes) return make_error(too_large);
    text.append(buf, n);
  }
  return std::optional<std::string>(std::move(text));
}

Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  detail::remove_stale_temporaries(target);
  std::wstring tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  // Tries up to 8 random names, but goes on only when the name already exists; any other error
  // returns at once.
  for (int attempt = 0; attempt < 8 && h == INVALID_HANDLE_VALUE; ++attempt) {
    auto r = secure_random_hex(16);
    if (!r.ok()) return make_error(r.error());
    tmp = detail::temporary_name_for(target, r.value()).wstring();
    // CREATE_NEW fails when the name exists: nobody can plant the file first.
    h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return make_error(win::error_text(GetLastError()));
  }
  if (h == INVALID_HANDLE_VALUE) return make_error("could not create a temporary file beside the store");
  // Takes the code as an argument, so it is read before CloseHandle and DeleteFileW can replace
  // the last error.
  auto fail = [&](DWORD code) -> Status {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(tmp.c_str());
    return make_error(win::error_text(code));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    // Writes at most 1 MiB at a time, which keeps the count within a DWORD: 2.5 MiB goes out as 1,
    // 1 and 0.5 MiB.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!WriteFile(h, bytes.data() + done, want, &n, nullptr) || n == 0) return fail(GetLastError());
    done += n;
  }
  // The content must reach the disk before the move gives it the target's name.
  if (!FlushFileBuffers(h)) return fail(GetLastError());
  // The file was opened without sharing, so the move would fail while this handle is open.
  CloseHandle(h);
  // Marks the handle as closed, so that fail only deletes the file from here on.
  h = INVALID_HANDLE_VALUE;
  // Another program reading the file at this moment (a virus scanner, an
  // editor) makes the replace fail for a short while: try again briefly.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(tmp.c_str(), target.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
    DWORD code = GetLastError();
    // These codes may pass once the other program lets go. Access denied can also be permanent,
    // and then the error comes only after the last try.
    bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    // Attempts 0 to 100 make 101 tries with 100 pauses of 5 ms between them, about half a second
    // or somewhat more.
    if (!busy || attempt >= 100) return fail(code);
    Sleep(5);
  }
  return {};
}

}  // namespace nalvo::platform
