// Secrets kept out of the log, and the cut that keeps a line short.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nalvo::log {

// Copies of a payload and of free text with secret values masked: values of
// keys such as apiKey, token, authorization, password and secret, the "value"
// of {"key": <such a name>, "value": ...}, and secrets inside any string
// ("Authorization: Bearer ...", "apiKey=..."), JSON text inside it too (an
// engine echoing a request line), at any depth of quoting. The payload must
// come from parse_outside_json or our own code (the walk is recursive).
nlohmann::json mask_secrets(const nlohmann::json& value);
std::string mask_secrets_text(std::string_view text);
// Whether mask_secrets would change anything: most payloads hold no secret
// and are shown as they are, with no masked copy made.
bool has_secret(const nlohmann::json& value);

// Longest payload or line text a log line shows.
inline constexpr std::size_t kLoggedTextBytes = 1024;
// The first kLoggedTextBytes of `text`, not splitting a character, with the
// full length of what it stands for noted when cut.
std::string cut_for_log(std::string text, std::size_t full_bytes);
// Free text as log lines show it: secrets masked, then cut.
std::string text_for_log(std::string_view text);

}  // namespace nalvo::log
