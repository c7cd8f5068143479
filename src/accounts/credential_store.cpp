#include "accounts/credential_store.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "accounts/text.h"
#include "common/json_in.h"
#include "platform/atomic_file.h"
#include "platform/env.h"
#include "platform/text_case.h"

namespace nalvo::accounts {
namespace fs = std::filesystem;

std::string trim_ws(const std::string& s) {
  std::size_t begin = s.size(), end = 0;
  for_each_code_point(s, [&](char32_t cp, std::size_t at, std::size_t len) {
    if (is_unicode_white_space(cp)) return;
    if (begin == s.size()) begin = at;
    end = at + len;
  });
  if (begin == s.size()) return {};
  return s.substr(begin, end - begin);
}

bool is_blank(const std::string& s) { return trim_ws(s).empty(); }

std::string normalize_env_key(const std::optional<std::string>& key) {
  std::string k = platform::unicode_to_lower(trim_ws(key.value_or("prod")));
  return k.empty() ? "prod" : k;
}

namespace {

std::string account_for(const char* base, const std::optional<std::string>& key) {
  std::string k = normalize_env_key(key);
  if (k == "prod") return base;
  std::string out = std::string(base) + "_";
  for_each_code_point(k, [&](char32_t cp, std::size_t, std::size_t) {
    bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '-' ||
                cp == '_';
    out += keep ? static_cast<char>(cp) : '_';
  });
  return out;
}

// Every read of the file and every save runs under this one lock.
std::mutex& store_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

fs::path utf8_path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// The whole file as text; nullopt when missing or unreadable.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// The parsed store, or nullopt when the text is not one JSON value of valid
// UTF-8 (a byte-order mark counts as trailing junk, not as white space).
std::optional<nlohmann::json> parse_store(const std::string& text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
  return parse_outside_json(text);
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

std::string keychain_api_key_account_for_env(const std::optional<std::string>& key) {
  return account_for("api_key", key);
}
std::string keychain_auth_token_account_for_env(const std::optional<std::string>& key) {
  return account_for("auth_token", key);
}
std::string keychain_google_account_for_env(const std::optional<std::string>& key) {
  return account_for("google_access_token", key);
}

CredentialStore::CredentialStore(std::function<std::optional<std::string>()> home, platform::DataProtector& protector)
    : home_(std::move(home)), protector_(protector) {}

std::optional<fs::path> CredentialStore::file_path() const {
  auto home = home_();
  // An empty home would put the store below the working folder, where no read
  // finds it again.
  if (!home || home->empty()) return std::nullopt;
  return utf8_path(*home) / ".nalvo" / "credentials.json";
}

std::optional<std::string> CredentialStore::get(const std::string& account) {
  auto path = file_path();
  if (!path) return std::nullopt;
  std::optional<std::string> stored;
  {
    std::lock_guard lock(store_lock());
    auto text = read_file(*path);
    if (!text) return std::nullopt;
    auto doc = parse_store(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto it = doc->find(account);
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    stored = it->get<std::string>();
  }
  const std::string marker = kProtectedMarker;
  if (stored->rfind(marker, 0) != 0) return stored;
  auto raw = base64_decode(std::string_view(*stored).substr(marker.size()));
  if (!raw) return std::nullopt;
  auto plain = protector_.unprotect(*raw);
  if (!plain.ok() || !is_valid_utf8(plain.value())) return std::nullopt;
  return std::move(plain).value();
}

Status CredentialStore::set(const std::string& account, const std::string& value) {
  auto path = file_path();
  if (!path)
    return make_error("cannot save credentials: no home folder is known (HOME and USERPROFILE are unset or empty)");
  // Protect before anything touches the disk: without the service nothing is
  // written, least of all the plain value. An empty value (a sign-out clearing
  // its token) holds no secret and needs no keyring, so a start without an
  // account never asks the desktop to create one.
  std::string member;
  if (!value.empty()) {
    auto sealed = protector_.protect(value);
    if (!sealed.ok()) return make_error("cannot protect the credential: " + sealed.error());
    member = kProtectedMarker + base64_encode(sealed.value());
  }

  std::lock_guard lock(store_lock());
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return make_error(error_text(ec));
  nlohmann::json doc = nlohmann::json::object();
  if (auto text = read_file(*path)) {
    auto parsed = parse_store(*text);
    if (parsed && parsed->is_object()) doc = std::move(*parsed);
  }
  doc[account] = member;
  std::string out = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  return platform::replace_file_atomically(*path, out);
}

CredentialStore& credential_store() {
  static auto* protector = platform::make_system_data_protector().release();
  static auto* store = new CredentialStore(
      [] {
        auto h = platform::get_env("HOME");
        if (!h) h = platform::get_env("USERPROFILE");
        return h;
      },
      *protector);
  return *store;
}

std::optional<std::string> keychain_get(const std::string& account) { return credential_store().get(account); }
Status keychain_set(const std::string& account, const std::string& value) {
  return credential_store().set(account, value);
}

}  // namespace nalvo::accounts
