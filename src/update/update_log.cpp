#include "update/update_log.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/env.h"
#include "update/sys.h"

namespace nalvo::update {
namespace fs = std::filesystem;

std::optional<std::string> app_log_path() {
  auto home = platform::get_env("HOME");
  if (!home) home = platform::get_env("USERPROFILE");
  if (!home) return std::nullopt;
  std::string p = *home;
  for (const char* part : {".nalvo", "logs", "app.log"}) p = p.empty() ? part : sys::join_path(p, part);
  return p;
}

std::string log_line(long long epoch_ms, const std::string& level, const std::string& message) {
  return std::to_string(epoch_ms < 0 ? 0 : epoch_ms) + " [" + level + "] [desktop-update] " + message + "\n";
}

void append_app_log(const std::string& level, const std::string& message) {
  try {
    if (platform::get_env("NALVO_FILE_LOG") == std::optional<std::string>("0")) return;
    auto path = app_log_path();
    if (!path) return;
    std::error_code ec;
    fs::create_directories(sys::to_path(*path).parent_path(), ec);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    (void)sys::append_shared(*path, log_line(ms, level, message));
  } catch (...) {
  }
}

void report_error(const std::string& message) {
  std::string line = message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  append_app_log("ERROR", message);
}

}  // namespace nalvo::update
