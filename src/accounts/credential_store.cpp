#include "accounts/credential_store.h"

#include <mutex>
#include <system_error>

#include "accounts/text.h"
#include "common/json/outside.h"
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

// Far above a handful of short texts; a bigger file is not ours, and reading it
// whole would hold up the thread that asked.
constexpr std::size_t kMaxStoreBytes = 4u << 20;

std::string shown(const fs::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// The parsed store object, or why the text is not one: it must be one JSON
// object in valid UTF-8 (a byte-order mark counts as junk, not as white space).
Result<nlohmann::json> parse_store(const std::string& text) {
  if (!is_valid_utf8(text)) return make_error("it is not valid UTF-8 text");
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return make_error("it begins with a byte-order mark");
  if (!json_depth_within(text)) return make_error("it nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  auto doc = parse_outside_json(text);
  if (!doc) return make_error("it is not valid JSON (cut short, perhaps)");
  if (!doc->is_object()) return make_error("it holds no JSON object");
  return std::move(*doc);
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
    auto text = platform::read_small_file(*path, kMaxStoreBytes);
    if (!text.ok() || !text.value()) return std::nullopt;
    auto doc = parse_store(*text.value());
    if (!doc.ok()) return std::nullopt;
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
    if (!sealed.ok()) return make_error("cannot protect the credential: " + sealed.error(), ErrorKind::Keyring);
    member = kProtectedMarker + base64_encode(sealed.value());
  }

  std::lock_guard lock(store_lock());
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return make_error(error_text(ec));
  // Only a missing file is an empty store. Whatever could not be read may hold
  // members, and a save would drop them for good: it stays as it is.
  nlohmann::json doc = nlohmann::json::object();
  auto text = platform::read_small_file(*path, kMaxStoreBytes);
  if (!text.ok())
    return make_error("cannot save the credential: the saved credentials in " + shown(*path) +
                      " could not be read (" + text.error() + "); the file was left as it is");
  if (text.value()) {
    auto parsed = parse_store(*text.value());
    if (!parsed.ok())
      return make_error("cannot save the credential: the saved credentials in " + shown(*path) + " are damaged (" +
                        parsed.error() +
                        "); the file was left as it is so that no saved credential is lost. Repair or remove it, "
                        "then save again");
    doc = std::move(parsed).value();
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
