// The application log file: whole lines appended to <home>/.nalvo/logs/app.log,
// which other processes append to, read, remove and rename meanwhile.
#pragma once

#include <string>
#include <string_view>

namespace nalvo::platform {

// <home>/.nalvo/logs/app.log joined with this system's separator; an empty
// home gives the relative path, below the current folder.
std::string log_file_path(const std::string& home);

// Appends `line` with one write, creating the file and its folders when
// missing. The log holds what the program does and may hold what others
// wrote to it, so it is the user's alone: on Linux ".nalvo" and "logs" are
// made 0700 and the file 0600, also when they stand already with wider modes
// (and are the user's). Where the system can cheaply tell that the path still
// names the file it holds (Linux), the file stays open between lines and is
// opened again once the path names another file or none (removed, renamed
// away, a changed `home`); elsewhere each line is its own open, write and
// close. Nothing is buffered: a line is in the file when this returns. False
// when the line is lost. Any thread.
bool append_log_line(const std::string& home, std::string_view line);

// Closes a file held open, so the next line opens the path again. For tests.
void close_log_file();

}  // namespace nalvo::platform
