/*
 * Quotes in one pass, holding back each run of backslashes until the next character shows whether
 * the run must be doubled.
 */
#include "platform/command_line.h"

namespace nalvo::platform {

std::string quote_windows_arg(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Two backslashes before a quote become five: four stand for the pair, the fifth escapes the
      // quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string build_command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string out = quote_windows_arg(program);
  for (const std::string& a : args) {
    out += ' ';
    out += quote_windows_arg(a);
  }
  return out;
}

}  // namespace nalvo::platform
