#include "platform/env.h"

#include "platform/win_text.h"

namespace nalvo::platform {

std::optional<std::string> get_env(const std::string& name) {
  std::wstring wname = win::widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();  // set and empty
  }
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), v.data(), n);
  v.resize(n);
  return win::narrow(v, true);
}

}  // namespace nalvo::platform
