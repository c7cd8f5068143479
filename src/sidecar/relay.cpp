/*
 * Carries text lines between the host and one engine process, and answers the desktop actions the
 * engine asks for. An output line is parsed and its event name decides the way: an action becomes
 * a pool job whose reply goes back through the engine's input channel, so replies come in order of
 * completion, while other events go to the page under a "sidecar:" prefix. The input writer drains
 * that same channel. Both readers set the exit signal when they end, whatever ended them.
 */
#include "sidecar/relay.h"

#include "common/blocking_pool.h"
#include "log/log.h"
#include "log/mask.h"
#include "common/utf8.h"
#include "cua_actions/dispatch.h"
#include "sidecar/host_log.h"
#include "common/json/fast_reader.h"
#include "sidecar/lines.h"

namespace nalvo::sidecar {

using Json = nlohmann::json;

CuaDispatch default_cua_dispatch() {
  return [](const std::string& action, const Json& params) { return cua_actions::dispatch(action, params); };
}

// Owns the pipe and the receiving end, so returning gives up both; after a failed write, later
// sends into the channel report it closed.
void write_sidecar_stdin(std::unique_ptr<platform::WritePipe> pipe, Receiver<std::string> rx) {
  while (auto line = rx.recv()) {
    if (auto s = pipe->write_all(*line); !s.ok()) {
      log_error("Failed to write to sidecar stdin: " + s.error());
      return;
    }
    if (auto s = pipe->write_all("\n"); !s.ok()) {
      log_error("Failed to write newline: " + s.error());
      return;
    }
    (void)pipe->flush();
  }
}

namespace {

bool blank(const std::string& s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
  return true;
}

std::string text_member(const Json& obj, const char* key) {
  if (obj.is_object())
    if (auto it = obj.find(key); it != obj.end() && it->is_string()) return it->get<std::string>();
  return "";
}

// Desktop action jobs hold their thread for the whole action; a few at once
// is all the desktop can take, and an engine asking for more waits in line.
BlockingPool& action_pool() {
  // The pool is never deleted, so no destructor runs at exit while a job may still be blocked in
  // an action.
  static BlockingPool* pool = new BlockingPool(kActionWorkers);
  return *pool;
}

// Falls back instead of rejecting: valid JSON that is no object, such as 5 or [1,2], is emitted as
// "sidecar:unknown" with null data, and so is an event whose name is not a string, with its data
// kept.
void handle_line(shell::App& app, const std::string& line, const Sender<std::string>& tx, const CuaDispatch& cua,
                 const ConfigSink& on_config) {
  if (blank(line)) return;
  // Nested too deep to walk safely counts as not JSON.
  auto parsed = parse_line_json(line);
  if (!parsed) {
    log_warn("Sidecar stdout (non-JSON): " + log::text_for_log(line));
    return;
  }
  Json& v = *parsed;
  std::string event = "unknown";
  Json data = nullptr;
  if (v.is_object()) {
    if (auto it = v.find("event"); it != v.end() && it->is_string()) event = it->get<std::string>();
    if (auto it = v.find("data"); it != v.end()) data = std::move(*it);
  }
  if (event == "cuaAction") {
    std::string action = text_member(data, "action");
    std::string request_id = text_member(data, "requestId");
    // Stays an empty object when the request has no such member, so the dispatcher gets {} rather
    // than null.
    Json params = Json::object();
    if (data.is_object())
      if (auto it = data.find("params"); it != data.end()) params = *it;
    log_info(std::string(ACTION_LOG_PREFIX) + " Intercepted cuaAction: action=" + action + " requestId=" + request_id);
    // The job outlives this call, so it holds copies instead of references to the line's data. It
    // is mutable so that its own sender can be moved on to the reply.
    auto job = [action, params = std::move(params), request_id, tx, cua]() mutable {
      run_cua_action(action, params, request_id, std::move(tx), cua);
    };
    if (auto s = action_pool().submit(std::move(job)); !s.ok())
      log_error(std::string(ACTION_LOG_PREFIX) + " Failed to start action job: " + s.error());
    return;
  }
  // No return here: the sink gets the data first, then the page gets the same event.
  if (event == "config" && on_config) on_config(data);
  std::string name = "sidecar:" + event;
  log::LinesTogether one_write;  // the event's two lines
  log_info("Emitting event: " + name + " data=" + payload_for_log(data));
  if (auto emitted = app.emit(name, data))
    log_info("  -> emit OK");
  else
    log_error("  -> emit FAILED: " + emitted.error());
}

}  // namespace

// An oversized line costs only itself, while the end of the pipe, a read error or a line that is
// not UTF-8 ends the loop. The crash event is emitted before the exit signal is set, so whoever
// wakes on the signal does so after that emit.
void read_sidecar_stdout(shell::App& app, std::unique_ptr<platform::ReadPipe> pipe, Sender<std::string> tx,
                         WatchSender<bool> exit_tx, CuaDispatch cua, ConfigSink on_config) {
  LineReader reader(*pipe);
  std::string line;
  for (;;) {
    auto got = reader.next(line);
    if (got == LineReader::Got::TooLong) {
      log_warn("Sidecar stdout line longer than " + std::to_string(kMaxLineBytes) + " bytes dropped");
      continue;
    }
    if (got != LineReader::Got::Line) break;
    // Standard output must be UTF-8: anything else ends the engine.
    if (!is_valid_utf8(line)) break;
    handle_line(app, line, tx, cua, on_config);
    app.wait_for_event_room();  // the engine waits on its pipe meanwhile
  }
  (void)app.emit("sidecar:crashed", Json{{"message", "Sidecar process exited unexpectedly"}});
  (void)exit_tx.send(true);
}

void read_sidecar_stderr(shell::App& app, std::unique_ptr<platform::ReadPipe> pipe, WatchSender<bool> exit_tx) {
  // Read once, so a later change of the setting has no effect on this stream.
  const bool debug = log::debug_enabled();
  LineReader reader(*pipe);
  std::string line;
  for (;;) {
    auto got = reader.next(line);
    if (got == LineReader::Got::TooLong) {
      log_warn("Sidecar stderr line longer than " + std::to_string(kMaxLineBytes) + " bytes dropped");
      continue;
    }
    if (got != LineReader::Got::Line) break;
    // Free text: bytes that are not UTF-8 are shown replaced, not an exit.
    std::string text = log::mask_secrets_text(to_valid_utf8(line));
    // The text is repaired and masked before this point, so the log and the debug event below
    // carry the same masked words.
    log_warn("Sidecar stderr: " + text);
    if (debug) (void)app.emit("sidecar:debug", Json{{"message", text}, {"source", "sidecar-stderr"}});
  }
  if (debug)
    (void)app.emit("sidecar:debug", Json{{"message", "Sidecar process exited (stderr stream closed)"}, {"source", "sidecar"}});
  (void)exit_tx.send(true);
}

// Turns a std::exception, from the action or from writing its result as JSON, into an "ok": false
// result under the same request id, so the request is still answered.
void run_cua_action(const std::string& action, const Json& params, const std::string& request_id,
                    Sender<std::string> tx, const CuaDispatch& cua) {
  log_info(std::string(ACTION_LOG_PREFIX) + " Executing action: " + action);
  Json result;
  try {
    result = cua(action, params);
  } catch (const std::exception& e) {
    result = Json{{"ok", false}, {"error", std::string("action failed: ") + e.what()}};
  }
  // Only a boolean true counts, so {"ok": 1} or a result that is no object is logged as false.
  // This serves the log alone; the result is sent as it came.
  bool ok = result.is_object() && result.contains("ok") && result["ok"].is_boolean() && result["ok"].get<bool>();
  log_info(std::string(ACTION_LOG_PREFIX) + " Action result: ok=" + (ok ? "true" : "false"));
  Json reply = {{"data", {{"requestId", request_id}, {"result", result}}}, {"event", "cuaActionResult"}};
  std::string text;
  // dump throws when a string in the result is not valid UTF-8. The reply is then built again with
  // the error's text in place of that result.
  try {
    text = reply.dump();
  } catch (const std::exception& e) {
    text = Json{{"data", {{"requestId", request_id}, {"result", {{"ok", false}, {"error", e.what()}}}}},
                {"event", "cuaActionResult"}}.dump();
  }
  (void)tx.send(std::move(text));  // a gone writer drops the reply
}

}  // namespace nalvo::sidecar
