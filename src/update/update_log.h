// The updater's lines in the shared application log, tagged "desktop-update".
// Logging never disturbs an update: every failure is ignored, nothing is kept
// between lines, and the environment is read again for each line.
#pragma once

#include <optional>
#include <string>

namespace nalvo::update {

// <home>/.nalvo/logs/app.log, home being HOME, else USERPROFILE (used as they
// stand, even empty); nullopt when neither is set. Creates nothing.
std::optional<std::string> app_log_path();

// Appends "<ms> [<level>] [desktop-update] <message>\n" unless NALVO_FILE_LOG
// is exactly "0". Writes nothing to standard error. Any thread.
void append_app_log(const std::string& level, const std::string& message);

// An error the updater reports: the message and a line feed on standard error,
// then the same message as an ERROR line.
void report_error(const std::string& message);

// The time stamp of a log line: milliseconds since 1970, 0 before it.
std::string log_line(long long epoch_ms, const std::string& level, const std::string& message);

}  // namespace nalvo::update
