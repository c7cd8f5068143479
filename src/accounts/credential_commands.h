// The credential commands of the page (manifest/commands.json's "accounts" ones
// but the sign-in and the API test), over a credential store.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "accounts/credential_store.h"
#include "common/result.h"

namespace nalvo::accounts {

// True for the names of those commands.
bool is_credential_command(std::string_view name);

// Runs one of them with its decoded arguments (every named argument present as
// a JSON string). The getters never fail; a save answers null or the store's
// error text.
Result<nlohmann::json> run_credential_command(CredentialStore& store, std::string_view name,
                                              const nlohmann::json& args);

}  // namespace nalvo::accounts
