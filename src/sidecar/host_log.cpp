#include "sidecar/host_log.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/env.h"
#include "platform/process.h"

namespace nalvo::sidecar {
namespace fs = std::filesystem;

namespace {

void print_stderr(const std::string& message) {
  // A program started without standard error just loses the line.
  std::string line = message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

fs::path utf8_path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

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

void append_host_file_log(const std::string& level, const std::string& message) {
  try {
    if (platform::get_env("NALVO_FILE_LOG") == std::optional<std::string>("0")) return;
    auto home = platform::get_env("HOME");
    if (!home) home = platform::get_env("USERPROFILE");
    if (!home) return;
    fs::path dir = utf8_path(*home) / ".nalvo" / "logs";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::string line = format_log_line(ms < 0 ? 0 : static_cast<std::uint64_t>(ms), level, HOST_LOG_TAG, message);
    std::ofstream f(dir / "app.log", std::ios::app | std::ios::binary);
    if (f) f.write(line.data(), static_cast<std::streamsize>(line.size()));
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
  auto dump = [](const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  std::string shown = dump(mask_secrets(payload));
  if (shown.size() <= kLoggedTextBytes) return shown;
  return cut_for_log(std::move(shown), dump(payload).size());
}

std::string text_for_log(std::string_view text) { return cut_for_log(mask_secrets_text(text), text.size()); }

std::string mask_secrets_text(std::string_view text) {
  static const char* words[] = {"apikey", "api_key", "api-key", "token", "authorization", "password", "passwd",
                                "secret", "cookie", "bearer"};
  std::string lower = lower_ascii(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0, copied = 0;
  auto is_word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  };
  while (i < text.size()) {
    std::size_t hit = std::string::npos, len = 0;
    for (const char* w : words) {
      std::size_t n = std::char_traits<char>::length(w);
      if (lower.compare(i, n, w) == 0) {
        hit = i, len = n;
        break;
      }
    }
    if (hit == std::string::npos) {
      ++i;
      continue;
    }
    std::size_t j = hit + len;
    bool bearer = len == 6 && lower.compare(hit, 6, "bearer") == 0;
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
    std::size_t end = k;
    while (end < text.size() && text[end] != '"' && text[end] != '\'' && text[end] != ' ' && text[end] != ',' &&
           text[end] != '}' && text[end] != '&' && text[end] != ';')
      ++end;
    if (end == k) {
      i = k > j ? k : j;
      continue;
    }
    // "Authorization: Bearer <token>": the scheme word is not the secret.
    std::string value = lower.substr(k, end - k);
    if (!bearer && (value == "bearer" || value == "basic") && end < text.size() && text[end] == ' ') {
      k = end + 1;
      end = k;
      while (end < text.size() && text[end] != '"' && text[end] != '\'' && text[end] != ' ' && text[end] != ',' &&
             text[end] != '}' && text[end] != '&' && text[end] != ';')
        ++end;
    }
    out.append(text.substr(copied, k - copied));
    out += kMask;
    copied = i = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace nalvo::sidecar
