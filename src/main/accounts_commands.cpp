/*
 * Routes an account command to the credential store, the login flow or the API check, and turns
 * the outcome into one answer on the responder.
 */
#include "main/accounts_commands.h"

#include "accounts/api_check.h"
#include "accounts/credential_commands.h"
#include "accounts/login.h"
#include "common/runtime_asio.h"
#include "main/local_commands.h"

namespace nalvo::main {
namespace {

void answer(shell::Responder& r, const Result<shell::Json>& result) {
  if (result.ok())
    r.resolve(result.value());
  else
    r.reject(result.failure());
}

}  // namespace

void run_accounts_command(shell::App& app, std::string_view name, const shell::Json& args,
                          const std::shared_ptr<shell::Responder>& responder) {
  if (accounts::is_credential_command(name)) {
    answer(*responder, accounts::run_credential_command(accounts::credential_store(), name, args));
    return;
  }
  if (name == "start_login_flow") {
    // The emit callback holds app by reference, so app must outlive any copy of env that the login
    // flow keeps.
    accounts::LoginEnv env;
    env.store = &accounts::credential_store();
    env.open = [](const std::string& url) { return open_external_path(url); };
    // Once the window is gone there is no page left to tell.
    env.emit = [&app](const std::string& event, const shell::Json& payload) { (void)app.emit(event, payload); };
    env.io = &Runtime::global().io();
    answer(*responder, accounts::start_login_flow(env, args));
    return;
  }
  if (name == "test_api") {
    // args belongs to the caller and may be gone before the thread runs, so the closure copies it.
    // The responder is shared because the reject below still needs it when no thread could be
    // started.
    auto started = Runtime::global().spawn_blocking([args, responder] { answer(*responder, accounts::test_api(args)); });
    if (!started.ok()) responder->reject("Failed to run curl: " + started.error());
    return;
  }
  // A name that matched no branch still gets an answer, so the page's call is not left waiting.
  responder->reject(std::string(name) + " is not an accounts command");
}

}  // namespace nalvo::main
