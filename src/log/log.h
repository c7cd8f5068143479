// The program's one log. Each subsystem's lines go to the shared application
// log file under its own tag, and to standard error where that subsystem says
// so. Whatever a message holds, it stays one line: control characters are
// escaped on both. Every failure to log is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nalvo::log {

enum class Level { Info, Warn, Error };

// Component tags in the file: the engine host's and the updater's.
inline constexpr const char* kHostTag = "desktop-host";
inline constexpr const char* kUpdateTag = "desktop-update";

// HOME, else USERPROFILE, as they stand (an empty value too); nullopt with
// neither. Read at each call.
std::optional<std::string> home();
// <home>/.nalvo/logs/app.log with this system's separator, nullopt without a
// home; an empty home gives a path below the current folder. Creates nothing.
std::optional<std::string> app_log_path();

// "<ms since 1970> [LEVEL] [tag] message\n", the message made one line.
std::string format_line(std::uint64_t epoch_ms, Level level, std::string_view tag, std::string_view message);

// Appends one line under `tag` to the application log file, off when
// NALVO_FILE_LOG is exactly "0"; the environment is read again for each line,
// and a line goes to the file that the path names when it is written. Any
// thread.
void write(Level level, const char* tag, std::string_view message);
// The message, made one line, and a line feed on standard error; nothing to
// the file.
void print(std::string_view message);
// An error: printed, then written as an ERROR line under `tag`.
void error(const char* tag, std::string_view message);

// NALVO_DEBUG is exactly "1" or "true" in any letter case; read at each call.
bool debug_enabled();

// While one lives, the file lines its thread writes are gathered and appended
// together with one write when it ends (standard error still gets each line at
// once): for the few lines of one engine event. Lines keep their order and
// their own times. Nests; one thread.
class LinesTogether {
 public:
  LinesTogether();
  ~LinesTogether();
  LinesTogether(const LinesTogether&) = delete;
  LinesTogether& operator=(const LinesTogether&) = delete;

 private:
  bool outer_;
};

// Appends `text` to `out` as one line: line feed, carriage return and tab as
// \n, \r and \t, every other control character (C0, DEL, C1) and the line and
// paragraph separators as \uXXXX. Nothing else changes, a backslash neither:
// what the text shows stays readable, and no line of it can pass for a line
// of the log.
void append_one_line(std::string& out, std::string_view text);

}  // namespace nalvo::log
