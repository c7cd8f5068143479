// UTF-8 and UTF-16 conversion, system error texts and the user a process
// runs as, for the Windows seams. Included by the *_windows.cpp files only.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <optional>
#include <string>

namespace nalvo::platform::win {

inline std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// strict: nullopt for text that is not valid UTF-16; else U+FFFD stands in.
inline std::optional<std::string> narrow(const std::wstring& w, bool strict = false) {
  if (w.empty()) return std::string();
  DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
  int n = WideCharToMultiByte(CP_UTF8, flags, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return strict ? std::nullopt : std::optional<std::string>(std::string());
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, flags, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The system's own text for an error code, as it gives it (line break
// included); empty when it has none.
inline std::wstring system_text(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring w = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  return w;
}

inline std::string error_text(DWORD code) {
  std::wstring w = system_text(code);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
  std::string msg = narrow(w).value_or("");
  if (msg.empty()) msg = "system error";
  return msg + " (os error " + std::to_string(code) + ")";
}

inline std::string last_error() { return error_text(GetLastError()); }

// The SID of the user a process runs as, as text; empty when it cannot be read.
inline std::wstring user_sid_of(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buf(size, '\0');
  LPWSTR text = nullptr;
  const bool read = size && GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
                    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text);
  CloseHandle(token);
  if (!read) return {};
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

}  // namespace nalvo::platform::win
