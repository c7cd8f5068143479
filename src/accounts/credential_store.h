// The per-user credential store: "credentials.json" in ".nalvo" under the home
// folder, mapping account names to texts. Every value written is protected by
// the operating system's per-user data protection and stored as the marker
// followed by the Base64 of the protected bytes; a text without the marker is a
// plain value of an older build and is read as it stands.
//
// One process-wide lock serialises every read and every read-modify-write, so
// two saves (a credential command on the UI thread, the sign-in callback on the
// runtime) both land. A save replaces the file in one step, so the file always
// holds the old or the new content. Nothing is cached: each call reads anew.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/data_protection.h"

namespace nalvo::accounts {

// Prefix of a protected member text.
inline constexpr const char* kProtectedMarker = "nalvo-protected:v1:";

// Environment key: trimmed, lower-cased (full Unicode), "prod" when blank or absent.
std::string normalize_env_key(const std::optional<std::string>& key);
std::string keychain_api_key_account_for_env(const std::optional<std::string>& key);
std::string keychain_auth_token_account_for_env(const std::optional<std::string>& key);
std::string keychain_google_account_for_env(const std::optional<std::string>& key);

// True when nothing but Unicode white space is in `s`.
bool is_blank(const std::string& s);
// `s` without Unicode white space at both ends.
std::string trim_ws(const std::string& s);

class CredentialStore {
 public:
  // `home` gives the base folder, nullopt when none is known. `protector` is
  // borrowed and must outlive the store.
  CredentialStore(std::function<std::optional<std::string>()> home, platform::DataProtector& protector);

  // The stored value, or nullopt (missing home, file, member; unreadable or
  // damaged file; a protected value this user cannot unprotect). Never fails.
  std::optional<std::string> get(const std::string& account);

  // Stores `value` protected under `account`, keeping every other member.
  // Fails with the system's text when the folder or the file cannot be written,
  // with a text naming the missing service when protection is unavailable, when
  // no home folder is known, and when an existing file cannot be read or is
  // damaged (it may hold members a rewrite would drop; only a missing file is
  // an empty store); the file is unchanged then.
  Status set(const std::string& account, const std::string& value);

  // Where the store lives, nullopt without a home folder.
  std::optional<std::filesystem::path> file_path() const;

 private:
  std::function<std::optional<std::string>()> home_;
  platform::DataProtector& protector_;
};

// The program's store: HOME, else USERPROFILE; the system's data protection.
CredentialStore& credential_store();

// Shorthands over credential_store().
std::optional<std::string> keychain_get(const std::string& account);
Status keychain_set(const std::string& account, const std::string& value);

}  // namespace nalvo::accounts
