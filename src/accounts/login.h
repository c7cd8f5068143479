// Browser sign-in: "start_login_flow" binds a one-shot callback listener on
// 127.0.0.1, opens the cloud sign-in page with the system opener, and a task on
// the async runtime serves the callback for up to 300 seconds, stores the
// received tokens and reports the outcome with exactly one event,
// "auth:login-callback" or "auth:login-error".
//
// The sign-in state (trace id) is 128 random bits, compared in constant time,
// and never printed; only "GET /auth/login" with the Host 127.0.0.1:<port> can
// complete a sign-in. Connections are served side by side, each read for at
// most `read_timeout`; at most 32 are still reading their request at a time
// (a new one drops the oldest of those), so no number of silent or slow local
// clients keeps the browser's callback waiting. A new sign-in ends the one
// before it without an event: only the newest can complete.
//
// Any account on the machine can connect to 127.0.0.1, and the trace id
// travels in the browser's command line, where every account can read it: a
// connection is served only when the program at its other end runs as this
// same user. Whose it is, is asked as soon as it is accepted, before it may
// take one of the 32 reading places (again once its request is in, when the
// system could not tell at first, as under Wine). The asking runs apart from
// the runtime's threads, all waiting connections in one round, so the user's
// own connection waits for at most the round before its own, and a flood of
// other accounts' connections never keeps it waiting. Others are closed
// unanswered (the first of them is logged).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "accounts/credential_store.h"
#include "common/result.h"
#include "platform/peer_user.h"

namespace boost::asio {
class io_context;
}

namespace nalvo::accounts {

struct LoginEnv {
  CredentialStore* store = nullptr;
  // Hands the sign-in address to the system opener; its error text is passed on.
  std::function<Status(const std::string&)> open;
  // Emits one page event; any thread.
  std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
  boost::asio::io_context* io = nullptr;
  // Tells whose program each connection comes from; null: the system's tables.
  platform::PeerUsers* peers = nullptr;
  std::chrono::milliseconds deadline = std::chrono::seconds(300);
  std::chrono::milliseconds read_timeout = std::chrono::seconds(10);
};

// The command body: arguments "cloudWebUrl", "envKey", "locale" (each a string,
// null or absent). Answers null once the browser was asked to open the page and
// the waiting task runs, else one error text (and no event follows).
// Call from a runtime thread, never the UI thread.
Result<nlohmann::json> start_login_flow(const LoginEnv& env, const nlohmann::json& args);

// The cloud web base: trimmed, the default when blank, "https://" put in front
// when it starts with neither "http://" nor "https://".
std::string normalize_cloud_web_url(const std::optional<std::string>& url);

// application/x-www-form-urlencoded value encoding.
std::string form_urlencode(const std::string& s);

// The port of this run's last ephemeral bind (memory only).
std::optional<std::uint16_t> remembered_login_callback_port();

}  // namespace nalvo::accounts
