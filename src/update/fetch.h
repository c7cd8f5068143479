// Fetching for the updater: curl (platform/curl.h) asked for one address
// after another as redirects lead, each held to the address rule, and
// addresses made fit for log lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/curl.h"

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

using CurlRun = platform::CurlRun;

// Redirects followed, at most, after the first address.
constexpr int kMaxRedirects = 5;

struct Fetched {
  CurlRun run;          // the last request's; its body is the answer (standard output, or the file)
  std::string address;  // the address that answered last
  // Set when a redirect was not followed; the body is then the redirect's own.
  std::optional<std::string> refused;
};

// Asks for `address` with curl, which follows no redirect itself. Each
// redirect's target is held to the rule of the first address
// (check_web_address) and asked for in turn: at most kMaxRedirects of them,
// none from https down to plain http, all within `limit_seconds`. `options`
// go to every request, before its limits, protocols and address; with
// `to_file` the body is written there ("-o"), else it is standard output, of
// which at most `max_out` bytes are kept. Fails only when curl cannot be run.
// Blocks: call off the UI thread.
Result<Fetched> fetch_following_redirects(const std::string& address, const std::vector<std::string>& options,
                                          const std::optional<std::string>& to_file, int limit_seconds,
                                          std::size_t max_out);

// "--max-time" and "--retry-max-time" with the limit, and the one protocol
// allowed: https, or http as well for the loopback host (local servers, tests).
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
