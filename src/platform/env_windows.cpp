/*
 * Reads and writes the environment, and reads the interface languages and account name, through
 * the wide-character Windows API, converting between UTF-8 and UTF-16 on the way; user_key alone
 * hands out raw UTF-16 bytes.
 */
#include "platform/env.h"

#include "platform/win_text.h"

#include <lmcons.h>

#include <cwchar>

namespace nalvo::platform {

std::optional<std::string> get_env(const std::string& name) {
  std::wstring wname = win::widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();  // set and empty
  }
  // The first call's n counts the closing null, the second's does not: for "abc" the buffer holds
  // 4, then is cut to 3.
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), v.data(), n);
  v.resize(n);
  return win::narrow(v, true);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  std::wstring wvalue = value ? win::widen(*value) : std::wstring();
  SetEnvironmentVariableW(win::widen(name).c_str(), value ? wvalue.c_str() : nullptr);
}

bool is_windows() { return true; }

std::vector<std::string> preferred_languages() {
  ULONG count = 0, size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return {};
  std::wstring names(size, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size)) return {};
  std::vector<std::string> out;
  // Each name ends in a null and one more null ends the list: "de-DE" and "en-US" take two steps
  // of 6.
  for (const wchar_t* p = names.c_str(); *p; p += std::wcslen(p) + 1)
    if (auto name = win::narrow(p)) out.push_back(*name);
  return out;
}

std::string user_key() {
  wchar_t name[UNLEN + 1];
  DWORD size = UNLEN + 1;
  if (!GetUserNameW(name, &size)) return {};
  // size counts the closing null.
  return std::string(reinterpret_cast<const char*>(name), (size ? size - 1 : 0) * sizeof(wchar_t));
}

}  // namespace nalvo::platform
