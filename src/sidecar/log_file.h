// The application log file as the host writes it: whole lines appended to
// <home>/.nalvo/logs/app.log, which other processes append to, read, remove
// and rename meanwhile.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nalvo::sidecar {

// <home>/.nalvo/logs; an empty home puts it below the current folder.
inline std::filesystem::path log_folder(const std::string& home) {
  return std::filesystem::path(std::u8string(home.begin(), home.end())) / ".nalvo" / "logs";
}

// Appends `line` with one write, creating the file and its folders when
// missing. Where the system can cheaply tell that the path still names the
// file it holds (Linux), the file stays open between lines and is opened
// again once the path names another file or none (removed, renamed away, a
// changed `home`); elsewhere each line is its own open, write and close.
// Nothing is buffered: a line is in the file when this returns. False when
// the line is lost. Any thread.
bool append_log_line(const std::string& home, std::string_view line);

// Closes a file held open, so the next line opens the path again. For tests.
void close_log_file();

}  // namespace nalvo::sidecar
