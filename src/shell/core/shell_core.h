// What every shell backend does alike, so the window users run and the shells
// the tests and the Windows build run behave the same:
// - routing a page call: "plugin:" names pass the window's grant, then the
//   event listeners, the backend's window plug-ins and the plug-in handler;
//   other names go to the program's commands; what nobody takes is answered
//   "Command <name> not found";
// - answering it once, on the loop thread, as the page receives it;
// - events: refused names, dropped when the page does not listen, queued in
//   order and handed to the page in batches, one in flight at a time, with
//   producers held back while too many bytes wait.
//
// A backend derives from ShellCore and supplies three things: how a batch of
// events is evaluated in its page, how work is posted to its loop, and, with
// each call it hands in, how that call's answer goes back to its page. The
// rest of App (exit, global shortcuts) is its own as well.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "shell/app_definition.h"
#include "shell/core/event_batch.h"
#include "shell/core/event_listeners.h"
#include "shell/shell.h"

namespace nalvo::shell {

// Takes the answer to one page call, as JSON text in the form the page reads:
// {"ok":true,"value":<value>} or {"ok":false,"error":"<text>"}, the value's
// members in the order its command wrote them. Runs once, on the loop thread.
using Reply = std::function<void(JsonText answer)>;

class ShellCore : public App {
 public:
  // Bytes of events waiting for the page beyond which wait_for_event_room()
  // waits: enough to keep the page busy while one batch is in flight, and few
  // enough that each batch is quick to hand to a web process (larger ones
  // took longer per byte and raised the latency of a flood to seconds).
  static constexpr std::size_t kEventBacklogBytes = 1u << 20;

  Status emit(const std::string& event, const Json& payload) override;
  void wait_for_event_room() override;
  void post_to_ui(std::function<void()> fn) final { post_to_loop(std::move(fn)); }
  StateStore& state() final { return state_; }

 protected:
  explicit ShellCore(AppDefinition definition);

  // ---- The backend's part ----

  // Hands one batch to the page: `items` is a JSON array text of
  // {"event":…,"payload":…} objects, oldest first, for the page's
  // window.__nalvoIpc.dispatch. Loop thread; never while an earlier batch is
  // in flight. The backend copies what it keeps before returning, and calls
  // batch_done() on the loop thread once the page has run the batch or
  // failed to; until then later events gather into the next batch.
  virtual void evaluate_batch(const std::string& items) = 0;

  // Runs fn on the loop's thread after everything posted before it. Any
  // thread. Once the loop has ended fn is dropped unrun; it never runs on the
  // caller's thread in the loop's place.
  virtual void post_to_loop(std::function<void()> fn) = 0;

  // The plug-in commands that need the window itself (a dialog, maximizing),
  // after the grant has allowed them; true when handled. None by default.
  virtual bool handle_window_plugin(Invocation&) { return false; }

  // ---- What the core offers the backend ----

  // One call of the page, on the loop thread; `reply` takes its answer.
  void handle_call(std::string cmd, std::optional<Json> payload, Reply reply);
  // The batch handed over last has been run (or has failed). Loop thread.
  void batch_done();
  // A new page has started loading: the old page's listeners are gone.
  void page_started() { listeners_.clear(); }
  // The page is gone for good: emit fails, nothing more is handed over and
  // producers waiting for room go on. Any thread.
  void page_closed();

  const AppDefinition& definition() const { return def_; }
  EventListeners& listeners() { return listeners_; }

 private:
  void route(Invocation& inv);
  bool route_event_plugin(Invocation& inv);
  void flush_events();

  AppDefinition def_;
  StateStore state_;
  EventListeners listeners_;
  EventBatch events_;
  std::atomic<bool> closed_{false};
  bool evaluating_ = false;  // loop thread only
};

}  // namespace nalvo::shell
