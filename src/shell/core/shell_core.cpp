#include "shell/core/shell_core.h"

namespace nalvo::shell {

ShellCore::ShellCore(AppDefinition definition)
    : def_(std::move(definition)), events_([this] { post_to_loop([this] { flush_events(); }); }) {}

Status ShellCore::emit(const std::string& event, const Json& payload) {
  if (!valid_event_name(event)) return make_error(invalid_event_name_error(event));
  if (closed_.load()) return make_error("the window is closed");
  if (!listeners_.has_listeners(event)) return {};  // nobody listens: nothing to deliver
  events_.push(event, payload);
  return {};
}

void ShellCore::wait_for_event_room() { events_.wait_for_room(kEventBacklogBytes); }

void ShellCore::page_closed() {
  closed_ = true;
  events_.close();
}

// One batch in flight at a time: while the page works through one, later
// events gather into the next instead of queueing up evaluations faster than
// the page runs them.
void ShellCore::flush_events() {
  if (evaluating_) return;  // batch_done() flushes what gathered meanwhile
  std::string items = events_.take_items();
  if (items.empty() || closed_.load()) return;
  evaluating_ = true;
  evaluate_batch(items);
  events_.recycle(std::move(items));
}

void ShellCore::batch_done() {
  evaluating_ = false;
  flush_events();
}

void ShellCore::handle_call(std::string cmd, std::optional<Json> payload, Reply reply) {
  // The answer is written where it is given and travels to the page through
  // the loop, whichever thread answered.
  Invocation inv{std::move(cmd), std::move(payload), Responder([this, reply = std::move(reply)](bool ok, JsonText json) {
                   JsonText answer{ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":"};
                   answer.text += json.text;
                   if (!ok) {
                     answer.text += ",\"kind\":\"";
                     answer.text += error_kind_name(json.kind);
                     answer.text += '"';
                   }
                   answer.text += '}';
                   post_to_loop([reply, answer = std::move(answer)]() mutable { reply(std::move(answer)); });
                 })};
  route(inv);
}

void ShellCore::route(Invocation& inv) {
  if (inv.cmd.starts_with("plugin:")) {
    // The grant covers the shell's plug-ins only; the program's own commands
    // are never checked against it.
    if (def_.grant) {
      std::string refusal = def_.grant(inv.cmd, def_.window.label, true);
      if (!refusal.empty()) return inv.responder.reject(refusal, ErrorKind::Refused);
    }
    if (route_event_plugin(inv) || handle_window_plugin(inv)) return;
    if (def_.plugins && def_.plugins(*this, inv)) return;
  } else if (def_.commands && def_.commands(*this, inv)) {
    return;
  }
  inv.responder.reject("Command " + inv.cmd + " not found", ErrorKind::UnknownCommand);
}

bool ShellCore::route_event_plugin(Invocation& inv) {
  const bool listen = inv.cmd == "plugin:event|listen";
  if (!listen && inv.cmd != "plugin:event|unlisten") return false;
  const Json args = inv.payload.value_or(Json::object());
  auto answer = listen ? listeners_.listen(args) : listeners_.unlisten(args);
  // Its arguments are all a listener call can get wrong.
  if (answer)
    inv.responder.resolve(*answer);
  else
    inv.responder.reject(answer.error(), ErrorKind::InvalidArgs);
  return true;
}

}  // namespace nalvo::shell
