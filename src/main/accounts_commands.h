// The page's credential, sign-in and API-test commands, handed to src/accounts.
#pragma once

#include <memory>
#include <string_view>

#include "shell/shell.h"

namespace nalvo::main {

// Credential commands answer at once (UI thread). "start_login_flow" runs on
// the runtime thread it was posted to; "test_api" moves to a blocking thread of
// its own while curl runs.
void run_accounts_command(shell::App& app, std::string_view name, const shell::Json& args,
                          const std::shared_ptr<shell::Responder>& responder);

}  // namespace nalvo::main
