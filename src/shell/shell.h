// The web-view shell seam: what the program needs of the window, its page and
// its event loop. What every shell does alike lives in core/; the backends
// gtk/ (WebKitGTK window), webview/ (the Windows build, and its GTK 4 twin on
// Linux) and headless/ (tests) add a window and a loop to it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/state_store.h"

namespace nalvo::shell {

using Json = nlohmann::json;

// What kind of failure an error answer is, beside its text (common/result.h):
// the page decides by the kind, never by the words.
using nalvo::error_kind_name;
using nalvo::ErrorKind;
using nalvo::kErrorKinds;

// JSON text as it is written for the page. A type of its own, so that code
// written to take a parsed Json cannot take the text as one JSON string.
struct JsonText {
  std::string text;
  // For an error answer (the text is then the error's, as a JSON string).
  ErrorKind kind = ErrorKind::Failed;
};

// Answers one page call exactly once, from any thread. The answer travels back
// to the page through the UI thread. Dropping an unanswered Responder answers
// the call with an error, so a page promise never hangs.
class Responder {
 public:
  // The answer as JSON text: the value, or the error text as a JSON string.
  using Sink = std::function<void(bool ok, JsonText json)>;
  Responder() = default;
  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Objects are written in key order.
  void resolve(const Json& value);
  // For answers whose member order is part of their form: written in the
  // value's own order.
  void resolve_ordered(const nlohmann::ordered_json& value);
  void reject(const std::string& error, ErrorKind kind = ErrorKind::Failed);
  void reject(const Error& error) { reject(error.message, error.kind); }
  bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

// One call of the page: a command name, its payload and its responder.
struct Invocation {
  std::string cmd;
  // The argument object; nullopt when the call carried raw bytes.
  std::optional<Json> payload;
  Responder responder;
};

// The running application, as commands and the engine host see it.
class App {
 public:
  virtual ~App() = default;

  // Emits an event to every listener of the page; any thread. Events reach the
  // page in the order emitted; one the page has no listener for is dropped.
  // Fails, with the shell's text, for a name outside valid_event_name
  // (core/event_listeners.h) and when the window is gone.
  virtual Status emit(const std::string& event, const Json& payload) = 0;

  // Waits while events emitted earlier wait for the page in a large amount,
  // so a producer that can wait slows to the page's pace instead of queueing
  // without bound. Returns at once where nothing queues, and once the window
  // is gone. Never on the UI thread.
  virtual void wait_for_event_room() {}

  // Runs fn on the UI thread (the event loop's), after what is queued before it.
  // Once the loop has ended, fn is dropped unrun: nothing runs on the caller's
  // thread in its place.
  virtual void post_to_ui(std::function<void()> fn) = 0;

  // Asks the event loop to end with this exit code; never refused.
  virtual void request_exit(int code) = 0;

  // Whether a later start of the program by the same user is answered by
  // bringing this window forward (the webview backend's one instance is its
  // page port's, the GTK backend's its home folder's); nothing in the
  // headless one. Turned off before a restart starts the new instance, so
  // that one never hands over to this one. UI thread.
  virtual void answer_later_starts(bool) {}

  // Shared objects, fetched by type (see state_store.h).
  virtual StateStore& state() = 0;

  // Registers a system-wide shortcut such as "CommandOrControl+Shift+2"; its
  // events go to the handler the app was built with. UI thread only.
  virtual Result<void> register_global_shortcut(const std::string& accelerator) = 0;
};

// The program's command handler: returns false for a name it does not know;
// the shell then answers "Command <name> not found". Called on the UI thread.
using CommandHandler = std::function<bool(App&, Invocation&)>;

}  // namespace nalvo::shell
