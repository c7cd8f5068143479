#include "sidecar/host_log.h"

#include <chrono>
#include <cstdio>

#include "platform/env.h"
#include "platform/process.h"
#include "shell/compact_json.h"
#include "sidecar/log_file.h"

namespace nalvo::sidecar {

namespace {

void print_stderr(const std::string& message) {
  // A program started without standard error just loses the line.
  std::string line = message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_secret_key(std::string_view key) {
  std::string k;
  for (char c : key)
    if (c != '_' && c != '-') k += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const char* word : {"apikey", "token", "authorization", "password", "passwd", "secret", "cookie", "credential",
                           "privatekey", "accesskey"})
    if (k.find(word) != std::string::npos) return true;
  return false;
}

constexpr const char* kMask = "***";

}  // namespace

std::string format_log_line(std::uint64_t epoch_ms, const std::string& level, const std::string& tag,
                            const std::string& message) {
  return std::to_string(epoch_ms) + " [" + level + "] [" + tag + "] " + message + "\n";
}

namespace {

// Lines gathered by a LogLinesTogether on this thread, for the file in `home`.
struct Gathered {
  bool on = false;
  std::string home;
  std::string lines;
};
thread_local Gathered gathered;

void write_gathered() {
  if (!gathered.lines.empty()) (void)append_log_line(gathered.home, gathered.lines);
  gathered.lines.clear();
}

}  // namespace

LogLinesTogether::LogLinesTogether() : outer_(!gathered.on) { gathered.on = true; }

LogLinesTogether::~LogLinesTogether() {
  if (!outer_) return;
  try {
    write_gathered();
  } catch (...) {
  }
  gathered.lines.clear();
  gathered.on = false;
}

void append_host_file_log(const std::string& level, const std::string& message) {
  try {
    if (platform::get_env("NALVO_FILE_LOG") == std::optional<std::string>("0")) return;
    auto home = platform::get_env("HOME");
    if (!home) home = platform::get_env("USERPROFILE");
    if (!home) return;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::string line = format_log_line(ms < 0 ? 0 : static_cast<std::uint64_t>(ms), level, HOST_LOG_TAG, message);
    if (!gathered.on) {
      (void)append_log_line(*home, line);
      return;
    }
    if (gathered.home != *home) {
      write_gathered();  // lines for another file go where they belong
      gathered.home = *home;
    }
    gathered.lines += line;
  } catch (...) {
  }
}

bool debug_enabled() {
  auto v = platform::get_env("NALVO_DEBUG");
  return v && (*v == "1" || lower_ascii(*v) == "true");
}

void log_info(const std::string& message) {
  if (debug_enabled()) print_stderr(message);
  append_host_file_log("INFO", message);
}

void log_warn(const std::string& message) {
  if (debug_enabled()) print_stderr(message);
  append_host_file_log("WARN", message);
}

void log_error(const std::string& message) {
  print_stderr(message);
  append_host_file_log("ERROR", message);
}

void kill_pid(std::uint32_t pid) {
  auto s = platform::kill_process(pid);
  if (s.ok())
    print_stderr("Killed PID " + std::to_string(pid));
  else
    print_stderr("Failed to kill PID " + std::to_string(pid) + ": " + s.error());
}

nlohmann::json mask_secrets(const nlohmann::json& v) {
  if (v.is_string()) return mask_secrets_text(v.get_ref<const std::string&>());
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (auto& e : v) out.push_back(mask_secrets(e));
    return out;
  }
  if (!v.is_object()) return v;
  nlohmann::json out = nlohmann::json::object();
  bool value_is_secret = false;
  if (auto k = v.find("key"); k != v.end() && k->is_string()) value_is_secret = is_secret_key(k->get_ref<const std::string&>());
  for (auto it = v.begin(); it != v.end(); ++it) {
    bool secret = is_secret_key(it.key()) || (value_is_secret && it.key() == "value");
    if (secret && (it->is_string() || (it.key() == "value" && !it->is_null())))
      out[it.key()] = kMask;
    else
      out[it.key()] = mask_secrets(*it);
  }
  return out;
}

namespace {

char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` (lower case) at text[i], letters compared without case.
bool word_at(std::string_view text, std::size_t i, std::string_view word) {
  if (text.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (lower_char(text[i + k]) != word[k]) return false;
  return true;
}

// The bytes a secret word can begin with, as a table: most bytes of a text
// are passed over with one look-up.
struct FirstBytes {
  bool on[256] = {};
  constexpr FirstBytes() {
    for (char c : {'a', 't', 'p', 's', 'c', 'b'}) on[static_cast<unsigned char>(c)] = on[static_cast<unsigned char>(c - 32)] = true;
  }
};
constexpr FirstBytes kFirstBytes;

// Length of the secret word ("apikey", "api_key", "api-key", "token",
// "authorization", "password", "passwd", "secret", "cookie", "bearer") that
// begins at text[i], or 0.
std::size_t secret_word_at(std::string_view text, std::size_t i) {
  switch (lower_char(text[i])) {
    case 'a':
      for (std::string_view w : {"apikey", "api_key", "api-key", "authorization"})
        if (word_at(text, i, w)) return w.size();
      return 0;
    case 't': return word_at(text, i, "token") ? 5 : 0;
    case 'p':
      for (std::string_view w : {"password", "passwd"})
        if (word_at(text, i, w)) return w.size();
      return 0;
    case 's': return word_at(text, i, "secret") ? 6 : 0;
    case 'c': return word_at(text, i, "cookie") ? 6 : 0;
    case 'b': return word_at(text, i, "bearer") ? 6 : 0;
    default: return 0;
  }
}

// Whether the byte after text[i] can go on a secret word begun there.
bool second_fits(std::string_view text, std::size_t i) {
  if (i + 1 >= text.size()) return false;
  const char b = lower_char(text[i + 1]);
  switch (lower_char(text[i])) {
    case 'a': return b == 'p' || b == 'u';
    case 't':
    case 'c': return b == 'o';
    case 'p': return b == 'a';
    case 's':
    case 'b': return b == 'e';
    default: return false;
  }
}

bool same_word(std::string_view text, std::size_t from, std::size_t to, std::string_view word) {
  return to - from == word.size() && word_at(text, from, word);
}

// Walks the text and calls mask(k, end) for each secret value, text[k, end),
// in order; mask returns false to stop the walk.
template <class Mask>
void find_secrets(std::string_view text, Mask&& mask) {
  auto is_word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  };
  auto value_end = [&](std::size_t end) {
    while (end < text.size() && text[end] != '"' && text[end] != '\'' && text[end] != ' ' && text[end] != ',' &&
           text[end] != '}' && text[end] != '&' && text[end] != ';')
      ++end;
    return end;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !(kFirstBytes.on[static_cast<unsigned char>(text[i])] && second_fits(text, i))) ++i;
    if (i == text.size()) break;
    std::size_t len = secret_word_at(text, i);
    if (len == 0) {
      ++i;
      continue;
    }
    std::size_t hit = i;
    std::size_t j = hit + len;
    bool bearer = lower_char(text[hit]) == 'b';
    while (!bearer && j < text.size() && is_word_char(text[j])) ++j;  // apiKeyId, tokens...
    std::size_t k = j;
    if (k < text.size() && (text[k] == '"' || text[k] == '\'')) ++k;
    while (k < text.size() && text[k] == ' ') ++k;
    bool sep = bearer || (k < text.size() && (text[k] == ':' || text[k] == '='));
    if (!sep) {
      i = j;
      continue;
    }
    if (!bearer) ++k;
    while (k < text.size() && text[k] == ' ') ++k;
    if (k < text.size() && (text[k] == '"' || text[k] == '\'')) ++k;
    std::size_t end = value_end(k);
    if (end == k) {
      i = k > j ? k : j;
      continue;
    }
    // "Authorization: Bearer <token>": the scheme word is not the secret.
    if (!bearer && (same_word(text, k, end, "bearer") || same_word(text, k, end, "basic")) && end < text.size() &&
        text[end] == ' ') {
      k = end + 1;
      end = value_end(k);
    }
    if (!mask(k, end)) return;
    i = end;
  }
}

bool text_has_secret(std::string_view text) {
  bool found = false;
  find_secrets(text, [&](std::size_t, std::size_t) { return !(found = true); });
  return found;
}

// Whether mask_secrets would change anything: most payloads hold no secret
// and are shown as they are, with no masked copy made.
bool has_secret(const nlohmann::json& v) {
  if (v.is_string()) return text_has_secret(v.get_ref<const std::string&>());
  if (v.is_array()) {
    for (auto& e : v)
      if (has_secret(e)) return true;
    return false;
  }
  if (!v.is_object()) return false;
  bool value_is_secret = false;
  if (auto k = v.find("key"); k != v.end() && k->is_string()) value_is_secret = is_secret_key(k->get_ref<const std::string&>());
  for (auto it = v.begin(); it != v.end(); ++it) {
    bool secret = is_secret_key(it.key()) || (value_is_secret && it.key() == "value");
    if (secret && (it->is_string() || (it.key() == "value" && !it->is_null()))) return true;
    if (has_secret(*it)) return true;
  }
  return false;
}

}  // namespace

std::string mask_secrets_text(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  find_secrets(text, [&](std::size_t k, std::size_t end) {
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, k - copied));
    out += kMask;
    copied = end;
    return true;
  });
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

namespace {

// The first kLoggedTextBytes of text, not splitting a character, and the full
// length of what it stands for.
std::string cut_for_log(std::string text, std::size_t full_bytes) {
  if (text.size() <= kLoggedTextBytes) return text;
  std::size_t end = kLoggedTextBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "... (cut, " + std::to_string(full_bytes) + " bytes in all)";
}

}  // namespace

std::string payload_for_log(const nlohmann::json& payload) {
  // Only the beginning is written out (one byte past the cut shows where it
  // falls); the rest is counted for the length noted.
  std::string shown;
  shell::CompactJsonWriter writer(shown, kLoggedTextBytes + 1);
  if (!has_secret(payload)) {
    writer.write(payload);
    return cut_for_log(std::move(shown), writer.total());
  }
  writer.write(mask_secrets(payload));
  std::string none;
  shell::CompactJsonWriter whole(none, 0);
  whole.write(payload);
  return cut_for_log(std::move(shown), whole.total());
}

std::string text_for_log(std::string_view text) { return cut_for_log(mask_secrets_text(text), text.size()); }

}  // namespace nalvo::sidecar
