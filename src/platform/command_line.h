// Windows command-line quoting, so that the child's argument parser (the C
// runtime's, CommandLineToArgvW) gives back each argument exactly. Portable
// text handling: UTF-8 in, UTF-8 out; only ASCII characters are special.
#pragma once

#include <string>
#include <vector>

namespace nalvo::platform {

// One argument quoted by the usual rules: left bare when it has no blank,
// tab, line feed or double quote and is not empty; otherwise in double quotes
// with each quote escaped and the backslashes before a quote (or the closing
// quote) doubled.
std::string quote_windows_arg(const std::string& arg);
// The program and its arguments joined with blanks, each quoted.
std::string build_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace nalvo::platform
