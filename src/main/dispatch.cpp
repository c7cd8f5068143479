/*
 * Turns a page call into an action by way of one command table. dispatch_command looks the name
 * up, packs the call into a shared Call and runs it either at once or as a task on the runtime.
 * run() decodes the arguments in table order, then answers host commands itself, hands others to
 * the update or accounts code, or queues a request line for the engine. command_shapes and
 * command_info read the same table, so what they report cannot drift from what is dispatched.
 */
#include "main/dispatch.h"

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "common/runtime.h"
#include "main/accounts_commands.h"
#include "main/app_state.h"
#include "main/args.h"
#include "main/config_request.h"
#include "main/forward.h"
#include "main/local_commands.h"
#include "update/commands.h"

namespace nalvo::main {
namespace {

// How an argument is read: text, a list, any JSON value, an unsigned 32-bit
// number or a boolean; an "Opt" one may be absent or null.
enum class Kind : char { Text, OptText, List, Any, U32, OptU32, Bool };
enum class Does : char { Ping, OpenPath, RestartApp, KeyboardStatus, Forward, GetConfig, CheckUpdate, InstallUpdate, Accounts };

// The key serves twice: it is looked up in the page's payload and reused as the member name in the
// params sent to the engine.
struct Arg {
  const char* key;
  Kind kind;
};

// ui_thread true means the command runs inside dispatch_command on the calling thread, so it must
// be quick; false means it is posted to the runtime.
struct Command {
  std::string_view name;
  bool ui_thread;
  Does does;
  const char* method;  // Forward only
  std::vector<Arg> args;
};

using K = Kind;

// In the order the handler lists them.
const std::vector<Command>& commands() {
  // The table is never destroyed or changed, so pointers to its rows stay valid in posted tasks. A
  // new name must be 4 to 32 bytes long or find_command will not find it; "ping" and
  // "save_google_access_token_for_env" sit exactly at the two ends. A Forward row needs a method,
  // since run() passes it on unchecked. The method in the get_config row is read by command_shapes
  // alone, as get_config() names its own.
  static const std::vector<Command>* table = new std::vector<Command>{
      {"ping", true, Does::Ping, nullptr, {}},
      // The update commands wait for curl on a thread of their own, never on the UI thread.
      {"check_for_update", false, Does::CheckUpdate, nullptr, {}},
      {"install_update_and_restart", false, Does::InstallUpdate, nullptr, {{"artifactPath", K::OptText}}},
      {"restart_app", true, Does::RestartApp, nullptr, {}},
      {"send_message", false, Does::Forward, "send",
       {{"message", K::Text}, {"mode", K::Text}, {"sessionId", K::OptText}, {"attachments", K::List}}},
      {"steer", false, Does::Forward, "steer", {{"message", K::Text}, {"mode", K::Text}, {"sessionId", K::OptText}}},
      {"abort", false, Does::Forward, "abort", {{"sessionId", K::OptText}}},
      {"new_chat", false, Does::Forward, "newChat", {{"mode", K::Text}, {"sessionId", K::OptText}}},
      {"switch_model", false, Does::Forward, "switchModel", {{"model", K::Text}}},
      {"set_work_dir", false, Does::Forward, "setWorkDir", {{"path", K::Text}, {"sessionId", K::OptText}}},
      {"compact", false, Does::Forward, "compact", {{"mode", K::OptText}, {"sessionId", K::OptText}}},
      {"force_answer", false, Does::Forward, "forceAnswer", {{"mode", K::OptText}, {"sessionId", K::OptText}}},
      {"set_config", false, Does::Forward, "setConfig", {{"key", K::Text}, {"value", K::Any}}},
      {"get_config", false, Does::GetConfig, "getConfig", {}},
      {"test_api", false, Does::Accounts, nullptr, {{"apiKey", K::Text}, {"baseUrl", K::Text}, {"model", K::OptText}}},
      {"permission_response", false, Does::Forward, "permissionResponse", {{"id", K::Text}, {"decision", K::Text}}},
      {"plan_response", false, Does::Forward, "planResponse",
       {{"id", K::OptText}, {"approved", K::Bool}, {"editedPlan", K::OptText}}},
      {"question_response", false, Does::Forward, "questionResponse", {{"id", K::Text}, {"answer", K::Text}}},
      {"start_login_flow", false, Does::Accounts, nullptr,
       {{"cloudWebUrl", K::OptText}, {"envKey", K::OptText}, {"locale", K::OptText}}},
      {"open_path", true, Does::OpenPath, nullptr, {{"path", K::Text}}},
      {"get_keyboard_input_status", true, Does::KeyboardStatus, nullptr, {}},
      {"merge_worktree", false, Does::Forward, "mergeWorktree", {{"sessionId", K::Text}}},
      {"get_worktree_status", false, Does::Forward, "getWorktreeStatus", {{"sessionId", K::Text}}},
      {"init_git_repo", false, Does::Forward, "initGitRepo", {{"path", K::Text}}},
      {"install_git", false, Does::Forward, "installGit", {}},
      {"undo_change", false, Does::Forward, "undoChange",
       {{"sessionId", K::Text}, {"filePath", K::Text}, {"before", K::OptText}}},
      {"undo_all", false, Does::Forward, "undoAll", {{"sessionId", K::Text}, {"changes", K::List}}},
      {"restore_session", false, Does::Forward, "restoreSession",
       {{"mode", K::Text}, {"sessionId", K::OptText}, {"messages", K::List}, {"workDir", K::OptText}}},
      {"set_planning_mode", false, Does::Forward, "setPlanningMode", {{"sessionId", K::OptText}, {"enabled", K::Bool}}},
      {"list_sessions", false, Does::Forward, "listSessions",
       {{"query", K::OptText}, {"limit", K::OptU32}, {"mode", K::OptText}}},
      {"load_session", false, Does::Forward, "loadSession", {{"sessionId", K::Text}}},
      {"delete_session", false, Does::Forward, "deleteSession", {{"sessionId", K::Text}}},
      {"revert_to_message", false, Does::Forward, "revertToMessage",
       {{"sessionId", K::Text}, {"messageIndex", K::U32}}},
      {"create_job", false, Does::Forward, "createJob",
       {{"name", K::Text}, {"cron", K::Text}, {"mode", K::OptText}, {"prompt", K::Text}}},
      {"delete_job", false, Does::Forward, "deleteJob", {{"id", K::Text}}},
      {"list_jobs", false, Does::Forward, "listJobs", {}},
      {"toggle_job", false, Does::Forward, "toggleJob", {{"id", K::Text}}},
      {"list_skills", false, Does::Forward, "listSkills", {}},
      {"save_api_key", true, Does::Accounts, nullptr, {{"key", K::Text}}},
      {"save_api_key_for_env", true, Does::Accounts, nullptr, {{"envKey", K::Text}, {"key", K::Text}}},
      {"get_api_key", true, Does::Accounts, nullptr, {}},
      {"get_api_key_for_env", true, Does::Accounts, nullptr, {{"envKey", K::Text}}},
      {"has_api_key", true, Does::Accounts, nullptr, {}},
      {"save_auth_token_for_env", true, Does::Accounts, nullptr, {{"envKey", K::Text}, {"token", K::Text}}},
      {"get_auth_token_for_env", true, Does::Accounts, nullptr, {{"envKey", K::Text}}},
      {"save_google_access_token_for_env", true, Does::Accounts, nullptr, {{"envKey", K::Text}, {"key", K::Text}}},
      {"get_google_access_token_for_env", true, Does::Accounts, nullptr, {{"envKey", K::Text}}},
  };
  return *table;
}

// Also the last index of the by_length() array. A longer name in the table would index past its
// end, so raise this together with such a name.
constexpr std::size_t kMaxNameLength = 32;

// Table indexes by name length, each in table order.
const std::array<std::vector<std::uint8_t>, kMaxNameLength + 1>& by_length() {
  // Built once, on first use; initialisation of a local static is thread-safe.
  static const auto* idx = [] {
    auto* a = new std::array<std::vector<std::uint8_t>, kMaxNameLength + 1>();
    const auto& t = commands();
    // Indexes are stored in one byte, which holds for up to 256 rows.
    for (std::size_t i = 0; i < t.size(); ++i) (*a)[t[i].name.size()].push_back(static_cast<std::uint8_t>(i));
    return a;
  }();
  return *idx;
}

// The length check comes first because the length is used as an array index. After it, only names
// of equal length are compared: a five-letter name is tried against "steer" and "abort" and
// nothing else.
const Command* find_command(std::string_view name) {
  if (name.size() < 4 || name.size() > kMaxNameLength) return nullptr;
  for (auto i : by_length()[name.size()])
    if (commands()[i].name == name) return &commands()[i];
  return nullptr;
}

// Decodes the command's arguments in table order into a params object; nullopt
// after the first failure (reader.error() says which).
std::optional<Json> decode(const Command& c, ArgReader& r) {
  Json params = Json::object();
  for (const auto& a : c.args) {
    std::optional<Json> v;
    switch (a.kind) {
      case K::Text: v = r.text(a.key); break;
      case K::OptText: v = r.opt_text(a.key); break;
      case K::List: v = r.list(a.key); break;
      case K::Any: v = r.any(a.key); break;
      case K::U32: v = r.u32(a.key); break;
      case K::OptU32: v = r.opt_u32(a.key); break;
      case K::Bool: v = r.boolean(a.key); break;
    }
    if (!v) return std::nullopt;
    // An absent optional is stored as null, so params ends up with a member for each table
    // argument and run() can index it without looking. nlohmann::json sorts object keys, so the
    // table order decides which bad argument is reported, not the order of members in the line.
    params[a.key] = std::move(*v);
  }
  return params;
}

// Takes a string only: get_ref throws on another type. The Text kind in the permission_response
// row ensures that. The match is exact, so "Allow" is refused.
bool valid_decision(const Json& d) {
  const auto& s = d.get_ref<const std::string&>();
  return s == "deny" || s == "allow" || s == "always" || s == "allow_session";
}

// Everything a call needs after dispatch_command has returned. The payload, responder and state
// are owned or shared, but app is a plain reference and has to outlive each posted task.
struct Call {
  shell::App& app;
  std::string cmd;
  std::optional<Json> payload;
  std::shared_ptr<shell::Responder> responder;
  std::shared_ptr<AppState> state;
};

// The reader points at call.payload, so call must stay alive and unchanged while decoding.
// Arguments are decoded before anything is done, which means that a bad argument has no side
// effect. Each case returns except Forward and GetConfig, which go on to the part that needs the
// application state.
void run(const Command& c, Call& call) {
  ArgReader reader(call.cmd, &call.payload);
  auto params = decode(c, reader);
  auto& resp = *call.responder;
  if (!params) {
    resp.reject(reader.error(), shell::ErrorKind::InvalidArgs);
    return;
  }
  switch (c.does) {
    case Does::Ping:
      resp.resolve("pong");
      return;
    case Does::KeyboardStatus:
      resp.resolve_ordered(keyboard_input_status());
      return;
    case Does::OpenPath: {
      auto s = open_external_path((*params)["path"].get<std::string>());
      if (s.ok())
        resp.resolve(nullptr);
      else
        resp.reject(s.error());
      return;
    }
    case Does::RestartApp: {
      // Turned off before the new instance is started and back on if that fails, so a failed
      // restart leaves this instance running as before.
      call.app.answer_later_starts(false);
      auto s = start_new_instance();
      if (!s.ok()) {
        call.app.answer_later_starts(true);
        resp.reject(s.error());
        return;
      }
      call.app.request_exit(0);
      resp.resolve(nullptr);
      return;
    }
    case Does::CheckUpdate:
      // The callback takes its own share of the responder, because the answer may come after run()
      // has returned and its Call is gone.
      update::start_check_for_update([r = call.responder](const nlohmann::ordered_json& v) { r->resolve_ordered(v); });
      return;
    case Does::InstallUpdate: {
      // A missing artifactPath was decoded as null and becomes nullopt here; an empty string is
      // passed on as a string.
      const Json& a = (*params)["artifactPath"];
      std::optional<std::string> artifact;
      if (a.is_string()) artifact = a.get<std::string>();
      shell::App* app = &call.app;
      // The exit request is posted to the UI thread because this command does not run there. The
      // second callback gives the page its answer, success or failure.
      update::start_install_update(
          std::move(artifact), [app] { app->post_to_ui([app] { app->request_exit(0); }); },
          [r = call.responder](Status s) {
            if (s.ok())
              r->resolve(nullptr);
            else
              r->reject(s.error());
          });
      return;
    }
    case Does::Accounts:
      run_accounts_command(call.app, c.name, *params, call.responder);
      return;
    case Does::Forward:
    case Does::GetConfig:
      break;
  }
  // State is looked up when the call is dispatched, so a call that came before AppState was stored
  // ends here, even if the state has appeared since.
  if (!call.state) {
    resp.reject("application state is not ready");
    return;
  }
  if (c.does == Does::GetConfig) {
    get_config(*call.state, call.responder, Runtime::global());
    return;
  }
  // Checked before the line is built, so an unknown decision never reaches the engine. The message
  // can read the member as a string because decoding has already required one.
  if (call.cmd == "permission_response" && !valid_decision((*params)["decision"])) {
    resp.reject("Invalid permission decision: " + (*params)["decision"].get<std::string>());
    return;
  }
  auto line = build_request_line(c.method, *params);
  if (!line.ok()) {
    resp.reject(line.error());
    return;
  }
  queue_request(*call.state, std::move(line).value(), call.responder);
}

// A trailing question mark marks a kind that may be absent or null. The switch has no default, so
// compilers that check enum switches can point out a kind added without a name.
const char* kind_name(Kind k) {
  switch (k) {
    case K::Text: return "text";
    case K::OptText: return "text?";
    case K::List: return "list";
    case K::Any: return "any";
    case K::U32: return "u32";
    case K::OptU32: return "u32?";
    case K::Bool: return "bool";
  }
  return "?";
}

// Several actions share a name: get_config counts as "engine" like the forwarded commands, and
// ping, open_path, restart_app and the keyboard status count as "host".
const char* doer_name(Does d) {
  switch (d) {
    case Does::Forward:
    case Does::GetConfig: return "engine";
    case Does::CheckUpdate:
    case Does::InstallUpdate: return "update";
    case Does::Accounts: return "accounts";
    case Does::Ping:
    case Does::OpenPath:
    case Does::RestartApp:
    case Does::KeyboardStatus: return "host";
  }
  return "?";
}

}  // namespace

// Describes the table as plain data, in table order. list_sessions, for example, comes out as not
// on the UI thread, "engine", method "listSessions", with members query "text?", limit "u32?" and
// mode "text?". A row without a method gets an empty one, as a null pointer cannot be made into a
// string.
std::vector<CommandShape> command_shapes() {
  std::vector<CommandShape> out;
  for (const Command& c : commands()) {
    CommandShape s{std::string(c.name), c.ui_thread, doer_name(c.does), c.method ? c.method : "", {}};
    for (const Arg& a : c.args) s.members.push_back({a.key, kind_name(a.kind)});
    out.push_back(std::move(s));
  }
  return out;
}

// An unknown name gives a default CommandInfo.
CommandInfo command_info(std::string_view name) {
  const Command* c = find_command(name);
  if (!c) return {};
  return {true, c->ui_thread};
}

// For an unknown name it returns false before anything is moved out of inv, so the caller still
// holds the responder and can answer. Once it returns true, payload and responder have been moved
// away and the answer is up to run(). True says the command was known, not that it succeeded.
bool dispatch_command(shell::App& app, shell::Invocation& inv) {
  const Command* c = find_command(inv.cmd);
  if (!c) return false;
  auto call = std::make_shared<Call>(Call{app, inv.cmd, std::move(inv.payload),
                                          std::make_shared<shell::Responder>(std::move(inv.responder)),
                                          app.state().try_get<AppState>()});
  if (c->ui_thread) {
    run(*c, *call);
    return true;
  }
  // The task shares ownership of the Call, while the row pointer needs none because the table
  // lives for the whole run.
  Runtime::global().post([c, call] { run(*c, *call); });
  return true;
}

}  // namespace nalvo::main
