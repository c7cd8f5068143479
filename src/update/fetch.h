// Running curl for the updater: the fixed safety arguments, an overall time
// limit that holds even when curl itself does not stop, and addresses made fit
// for log lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace nalvo::update {

// Tunables; tests shorten the limits. Read when a fetch starts.
struct UpdateSettings {
  int fetch_limit_seconds = 60;      // the metadata document
  int download_limit_seconds = 900;  // the installer
  std::size_t max_document_bytes = 1 << 20;
  std::string publisher;  // the signer an installer must carry
  // Starts the relaunch helper; empty: the real process start.
  std::function<Status(const std::string& program, const std::vector<std::string>& args)> start_helper;
};
UpdateSettings& update_settings();

struct CurlRun {
  std::uint32_t exit_code = 0;
  std::string out;
  std::string err;
  bool out_too_large = false;  // standard output passed max_out; curl was stopped
};

// Runs curl with `args` (after "-q", which must come first so no curlrc is
// read, and "--globoff"), waits at most `limit` plus a grace period and then ends it. Fails
// only when curl cannot be started, with the system's error text.
Result<CurlRun> run_curl(const std::vector<std::string>& args, int limit_seconds, std::size_t max_out);

// "--max-time" and "--retry-max-time" with the limit, the allowed protocols
// and redirects, "--url", address. Remote addresses may use https only, on every redirect too; plain
// http is allowed for the loopback host (local servers, tests).
std::vector<std::string> curl_target_args(const std::string& address, int limit_seconds);

// The address without user information and query, for log lines and messages.
std::string redact_address(const std::string& address);

// Whether the text begins with "http://" or "https://" in any letter case.
bool is_web_address(const std::string& s);
// Whether the address may be fetched: https, or http to the loopback host.
bool is_fetchable_address(const std::string& address);

// The reference resolved against the base address by RFC 3986 (dot segments
// removed), both percent-encoded first as a browser does (encode_web_address);
// fails when either cannot be read as such.
Result<std::string> resolve_reference(const std::string& base, const std::string& reference);

// "exit code: N", or "exit code: 0x%08x" when the highest bit is set.
std::string exit_status_text(std::uint32_t code);

// Byte index of the first invalid UTF-8 sequence and its length, or npos.
std::size_t invalid_utf8_at(const std::string& s, std::size_t* length = nullptr);
// The text with invalid sequences replaced by U+FFFD and Unicode white space
// trimmed at both ends.
std::string lossy_trimmed(const std::string& s);
// Unicode white space (NBSP, U+3000 and the rest of White_Space) trimmed.
std::string trim(const std::string& s);

}  // namespace nalvo::update
