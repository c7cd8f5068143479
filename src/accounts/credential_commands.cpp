/*
 * Turns the page's credential commands into reads and writes of a CredentialStore. The environment
 * key picks the account name, and a plain chain of comparisons picks the action. A getter answers
 * "" when nothing can be read; a save answers null or passes on the store's failure.
 */
#include "accounts/credential_commands.h"

namespace nalvo::accounts {
namespace {

// A missing or non-string argument becomes "", so a save without its value stores an empty text.
std::string arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// First stored value that is not blank, as stored.
std::optional<std::string> first_not_blank(CredentialStore& store, std::initializer_list<std::string> accounts) {
  // The order of the list is the priority.
  for (const auto& a : accounts) {
    auto v = store.get(a);
    if (v && !is_blank(*v)) return v;
  }
  return std::nullopt;
}

}  // namespace

// Keep in step with the chain in run_credential_command.
bool is_credential_command(std::string_view name) {
  return name == "get_api_key" || name == "has_api_key" || name == "save_api_key" || name == "get_api_key_for_env" ||
         name == "save_api_key_for_env" || name == "get_auth_token_for_env" || name == "save_auth_token_for_env" ||
         name == "get_google_access_token_for_env" || name == "save_google_access_token_for_env";
}

Result<nlohmann::json> run_credential_command(CredentialStore& store, std::string_view name,
                                              const nlohmann::json& args) {
  auto save = [&](const std::string& account, const std::string& value) -> Result<nlohmann::json> {
    auto s = store.set(account, value);
    if (!s.ok()) return s.failure();
    return nlohmann::json(nullptr);
  };
  // An absent key becomes "prod", whose accounts have no suffix; " Dev " becomes "dev" and leads
  // to api_key_dev.
  std::string env = normalize_env_key(arg(args, "envKey"));
  if (name == "get_api_key") return nlohmann::json(store.get("api_key").value_or(""));
  if (name == "has_api_key") return nlohmann::json(!store.get("api_key").value_or("").empty());
  if (name == "save_api_key") return save("api_key", arg(args, "key"));
  if (name == "get_api_key_for_env") return nlohmann::json(store.get(keychain_api_key_account_for_env(env)).value_or(""));
  if (name == "save_api_key_for_env") return save(keychain_api_key_account_for_env(env), arg(args, "key"));
  if (name == "save_auth_token_for_env") return save(keychain_auth_token_account_for_env(env), arg(args, "token"));
  if (name == "save_google_access_token_for_env") return save(keychain_google_account_for_env(env), arg(args, "key"));
  if (name == "get_auth_token_for_env") {
    // For "dev": auth_token_dev, api_key_dev, auth_token, then api_key, the last one taken even if
    // blank.
    auto v = first_not_blank(store, {keychain_auth_token_account_for_env(env), keychain_api_key_account_for_env(env),
                                     "auth_token"});
    if (!v) v = store.get("api_key");
    return nlohmann::json(v.value_or(""));
  }
  if (name == "get_google_access_token_for_env") {
    auto v = first_not_blank(store, {keychain_google_account_for_env(env)});
    if (!v) v = store.get("google_access_token");
    return nlohmann::json(v.value_or(""));
  }
  // Reached only by names that is_credential_command denies.
  return make_error(std::string(name) + " is not a credential command");
}

}  // namespace nalvo::accounts
