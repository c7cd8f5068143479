#include "shell/webview/webview_shell.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "common/json/outside.h"
#include "log/log.h"
#include "platform/file_dialog.h"
#include "platform/instance_channel.h"
#include "platform/loop_waiter.h"
#include "platform/native_window.h"
#include "platform/opener.h"
#include "platform/socket.h"
#include "platform/web_view_settings.h"
#include "platform/window_frame.h"
#include "shell/core/dialog_texts.h"
#include "shell/core/later_starts.h"
#include "shell/core/shell_core.h"
#include "shell/plugins/plugins.h"
#include "shell/webview/asset_server.h"
#include "shell/webview/webview_api.h"

namespace nalvo::shell::webview {
namespace {

using Json = nlohmann::json;

void tell_missing(const std::string& what) {
  log::error(log::kHostTag, "Cannot open the window: " + what);
  const char* quiet = std::getenv("NALVO_NO_MESSAGE_BOX");
  if (!quiet || !*quiet) platform::show_error_box("Nalvo-Flarecrest", "The window cannot be opened: " + what);
}

std::string json_text(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A web address the window was sent to, in the system browser.
void open_elsewhere(const std::string& address) {
  if (auto opened = platform::open_with_system_handler(address); !opened)
    log::error(log::kHostTag, "could not open " + address + ": " + opened.error());
}

// How many times in a row the window is taken back to its page.
constexpr int kMostReturns = 3;

// How long a start waits for an instance of the program that is ending (a
// restart's old one) to let go of the page's port.
constexpr auto kPortWait = std::chrono::seconds(10);

// One channel per page port: a test's instance on a port of its own is not
// the user's.
std::string later_starts_channel(std::uint16_t port) { return "page-" + std::to_string(port); }

// The page's port taken, or what this start ends with instead.
struct PortTaken {
  AssetServer* server = nullptr;
  int status = 0;
};

// The port is the user's one instance: a live one is asked to show its
// window, and this start ends (status 0); one that is ending (a restart's
// old instance, which no longer answers) is waited for.
PortTaken take_page_port(std::uint16_t port, const FileServer& serve) {
  const std::string held_by_other = "another program holds 127.0.0.1:" + std::to_string(port);
  const auto until = std::chrono::steady_clock::now() + kPortWait;
  int free_but_refused = 0;
  for (;;) {
    auto server = AssetServer::start(port, serve);
    if (server) return {*server, 0};
    const auto asked = platform::ask_running_instance(later_starts_channel(port));
    if (asked && *asked) {
      log::write(log::Level::Info, log::kHostTag, "the program already runs: its window was brought forward");
      return {nullptr, 0};
    }
    const platform::PortHolder holder = platform::loopback_port_holder(port);
    if (holder == platform::PortHolder::Other) {
      tell_missing(held_by_other);
      return {nullptr, kNoRuntimeStatus};
    }
    // Waiting would not help: no instance can be reached, however long.
    if (!asked && holder != platform::PortHolder::Nobody) {
      tell_missing("127.0.0.1:" + std::to_string(port) + " is held, and the instance there cannot be asked to show its window: " +
                   asked.error());
      return {nullptr, kNoRuntimeStatus};
    }
    // Nobody holds it and it still cannot be bound: the reason is another.
    if (holder == platform::PortHolder::Nobody && ++free_but_refused >= 10) {
      tell_missing(server.error());
      return {nullptr, kNoRuntimeStatus};
    }
    if (std::chrono::steady_clock::now() >= until) {
      tell_missing(server.error() + " (an earlier instance of the program does not let go of it)");
      return {nullptr, kNoRuntimeStatus};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Global shortcuts are registered from a thread of their own, which waits in
// the system's message wait: the library's loop owns the UI thread's
// messages and would drop the presses posted there.
class ShortcutThread {
 public:
  explicit ShortcutThread(std::function<void(const std::string&)> pressed) : pressed_(std::move(pressed)) {}

  Result<void> add(const std::string& accelerator) {
    std::call_once(started_, [this] {
      std::promise<void> ready;
      auto ready_future = ready.get_future();
      std::thread([this, &ready] {
        waiter_ = platform::make_loop_waiter();
        ready.set_value();
        for (;;) {
          for (const std::string& accel : waiter_->wait()) pressed_(accel);
          run_requests();
        }
      }).detach();
      ready_future.wait();
    });
    auto promise = std::make_shared<std::promise<Result<void>>>();
    auto answer = promise->get_future();
    {
      std::lock_guard lock(mu_);
      requests_.push_back([this, accelerator, promise] { promise->set_value(waiter_->register_shortcut(accelerator)); });
    }
    waiter_->wake();
    return answer.get();
  }

 private:
  void run_requests() {
    std::vector<std::function<void()>> todo;
    {
      std::lock_guard lock(mu_);
      todo.swap(requests_);
    }
    for (auto& fn : todo) fn();
  }

  std::function<void(const std::string&)> pressed_;
  std::once_flag started_;
  std::unique_ptr<platform::LoopWaiter> waiter_;
  std::mutex mu_;
  std::vector<std::function<void()>> requests_;
};

class WebviewApp final : public ShellCore {
 public:
  WebviewApp(AppDefinition def, Api api)
      : ShellCore(std::move(def)), def_(definition()), api_(api), token_(random_token()),
        shortcuts_([this](const std::string& accel) {
          post_to_loop([this, accel] {
            if (def_.on_global_shortcut) def_.on_global_shortcut(*this, accel, true);
          });
        }) {}

  int run(const RunOptions& options);

  void post_to_loop(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    if (ended_ || !w_) return;
    auto* boxed = new std::function<void()>(std::move(fn));
    api_.dispatch(
        w_,
        [](Handle, void* arg) {
          std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
          (*fn)();
        },
        boxed);
  }

  void request_exit(int code) override {
    // An instance on its way out never takes a later start's place.
    answer_later_starts(false);
    post_to_loop([this, code] {
      exit_code_ = code;
      api_.terminate(w_);
    });
  }

  Result<void> register_global_shortcut(const std::string& accelerator) override {
    return shortcuts_.add(accelerator);
  }

  void answer_later_starts(bool on) override { later_starts_.answer(on, later_starts_channel(port_)); }

 private:
  static std::string random_token();

  // The batch is script text: the library has no call with arguments. The
  // page says when it has run it, so the next waits for it.
  void evaluate_batch(const std::string& items) override {
    if (!w_ || ended_) return batch_done();
    batch_in_flight_ = true;
    // A document of another origin never gets the events (one at the own
    // origin has no listeners until it entered).
    std::string script = "try{location.origin===" + json_text(server_->origin()) +
                         "&&window.__nalvoIpc&&window.__nalvoIpc.dispatch(" + items +
                         ")}finally{window.__nalvoBatchDone&&window.__nalvoBatchDone()}";
    api_.eval(w_, script.c_str());
  }

  bool handle_window_plugin(Invocation& inv) override;
  void open_dialog(const plugins::DialogOpenOptions& options, std::shared_ptr<Responder> responder);

  std::string init_script(const std::string& origin) const;
  static void on_call(const char* id, const char* req, void* self);
  static void on_enter(const char* id, const char* req, void* self);
  static void on_batch_done(const char* id, const char* req, void* self);
  static void on_page_started(const char* id, const char* req, void* self);
  static void on_away(const char* id, const char* req, void* self);

  const AppDefinition& def_;
  Api api_;
  const std::string token_;  // known only to the pages the own server answered
  AssetServer* server_ = nullptr;
  Handle w_ = nullptr;
  std::mutex mu_;
  bool ended_ = false;  // under mu_
  bool batch_in_flight_ = false;  // loop thread
  bool dialog_open_ = false;  // loop thread
  int returns_ = 0;  // the window taken back to its page since a page of ours entered; loop thread
  int exit_code_ = 0;
  std::uint16_t port_ = 0;
  LaterStarts later_starts_{[this] { post_to_loop([this] { platform::bring_to_front(api_.get_window(w_)); }); }};
  ShortcutThread shortcuts_;
};

std::string WebviewApp::random_token() {
  std::random_device rd;
  std::string t;
  for (int i = 0; i < 4; ++i) t += std::to_string(rd());
  return t;
}

// Runs first in every document. The library's bound functions exist in any
// page the view shows, and a page at the own origin may still be none of
// ours (a proxy's answer to the window's entry ran at it): so the token that
// makes a call count is handed over the host's channel only for the key of a
// page that the own server answered (kPageKeyMeta), once. The key is taken
// at the first call, when the page's head has been read.
//
// The window stays on its own origin: a top document anywhere else, or one
// at the own origin that the own server did not answer (a 403 after the
// window came back from elsewhere without its cookie), asks the host to take
// the window back to its page.
std::string WebviewApp::init_script(const std::string& origin) const {
  return "(function(){if(window.top!==window)return;var a=window.__nalvoAway;"
         "if(location.origin!==" + json_text(origin) + "){a&&a();return}"
         "var c=window.__nalvoCall,e=window.__nalvoEnter,t=null;"
         "function token(){if(!t){var m=document.querySelector('meta[name=\"" + std::string(kPageKeyMeta) + "\"]');"
         "var k=m?m.content:'';if(m)m.remove();t=e(k)}return t}"
         "document.addEventListener('DOMContentLoaded',function(){if(!t&&!document.querySelector('meta[name=\"" +
         std::string(kPageKeyMeta) + "\"]'))a&&a()});"
         "window.__nalvoWebview={call:function(cmd,args){return token().then(function(k){"
         "return k?c(k,cmd,args):'{\"ok\":false,\"error\":\"refused\",\"kind\":\"refused\"}'})},zoomHotkeys:" +
         (def_.window.zoom_hotkeys ? "true" : "false") + "};"
         "window.__nalvoPageStarted&&window.__nalvoPageStarted()})();";
}

// The plug-in commands that need the window itself.
bool WebviewApp::handle_window_plugin(Invocation& inv) {
  if (inv.cmd == "plugin:dialog|open") {
    auto options = plugins::parse_dialog_open(inv.payload.value_or(Json::object()));
    if (!options) return inv.responder.reject(options.error(), ErrorKind::InvalidArgs), true;
    // Shown once the library's call has returned: a dialog's own loop must
    // not run inside the web view's message handler.
    auto responder = std::make_shared<Responder>(std::move(inv.responder));
    post_to_loop([this, options = std::move(*options), responder] { open_dialog(options, responder); });
    return true;
  }
  if (inv.cmd == "plugin:window|internal_toggle_maximize") {
    platform::toggle_maximize(api_.get_window(w_));
    inv.responder.resolve(nullptr);
    return true;
  }
  return false;
}

// The page's call waits while the dialog is open; the loop and the page go on.
void WebviewApp::open_dialog(const plugins::DialogOpenOptions& options, std::shared_ptr<Responder> responder) {
  // A second call (the page's script, not the user: the window takes no input
  // meanwhile) would stack a second dialog over the first.
  if (dialog_open_) return responder->reject("an open dialog is shown already");
  dialog_open_ = true;
  platform::OpenDialogOptions o;
  o.folders = options.directory;
  o.multiple = options.multiple;
  const OpenDialogTexts texts = open_dialog_texts(options.directory, options.multiple);
  o.title = options.title.value_or(texts.title);
  o.accept_label = texts.accept;
  o.cancel_label = texts.cancel;
  o.default_path = options.default_path.value_or("");
  for (const auto& f : options.filters) o.filters.push_back({f.name, f.extensions});
  platform::show_open_dialog(api_.get_window(w_), o, [this, options, responder](Result<std::vector<std::string>> chosen) {
    dialog_open_ = false;
    if (!chosen) {
      log::error(log::kHostTag, "The open dialog: " + chosen.error());
      return responder->reject(chosen.error());
    }
    responder->resolve(plugins::dialog_open_answer(options, *chosen));
  });
}

void WebviewApp::on_call(const char* id, const char* req, void* self) {
  auto* app = static_cast<WebviewApp*>(self);
  std::string call_id = id ? id : "";
  auto args = parse_outside_json(req ? req : "");
  auto reply = [app, call_id](JsonText answer) {
    // The answer goes as one JSON string, which the page parses: as a value
    // the members of an object could change order on the way.
    app->api_.ret(app->w_, call_id.c_str(), 0, json_text(answer.text).c_str());
  };
  if (!args || !args->is_array() || args->size() < 2 || !(*args)[0].is_string() ||
      (*args)[0].get<std::string>() != app->token_ || !(*args)[1].is_string()) {
    reply({R"({"ok":false,"error":"refused","kind":"refused"})"});
    return;
  }
  std::optional<Json> payload = Json::object();
  if (args->size() > 2 && !(*args)[2].is_null()) payload = (*args)[2];
  app->handle_call((*args)[1].get<std::string>(), std::move(payload), reply);
}

void WebviewApp::on_batch_done(const char* id, const char*, void* self) {
  auto* app = static_cast<WebviewApp*>(self);
  app->api_.ret(app->w_, id, 0, "null");
  if (!app->batch_in_flight_) return;
  app->batch_in_flight_ = false;
  app->batch_done();
}

// The token for the key of a page the own server answered; null for any other.
void WebviewApp::on_enter(const char* id, const char* req, void* self) {
  auto* app = static_cast<WebviewApp*>(self);
  auto args = parse_outside_json(req ? req : "");
  const bool own = args && args->is_array() && !args->empty() && (*args)[0].is_string() &&
                   app->server_->redeem_page_key((*args)[0].get<std::string>());
  if (!own) log::write(log::Level::Warn, log::kHostTag, "a page the program did not serve asked for the bridge; refused");
  if (own) app->returns_ = 0;
  app->api_.ret(app->w_, id, 0, own ? json_text(app->token_).c_str() : "null");
}

// Any new top document of the own origin, ours or not: the listeners of the
// one before end with it.
void WebviewApp::on_page_started(const char* id, const char*, void* self) {
  auto* app = static_cast<WebviewApp*>(self);
  app->api_.ret(app->w_, id, 0, "null");
  // A new page has no listeners; a batch handed to the old one is done with.
  app->page_started();
  if (app->batch_in_flight_) {
    app->batch_in_flight_ = false;
    app->batch_done();
  }
}

// The window shows a document that is not one of the own server's (where
// the web view does not keep the window on its origin itself,
// keep_on_origin, or one the own server refused): it goes back to its page
// through an entry of its own. The address it was at is not opened anywhere:
// any document may call this, and none may open the system browser so. A
// few times in a row at most, so that a page that never enters (a proxy
// answering for this machine) cannot keep the window going round.
void WebviewApp::on_away(const char* id, const char*, void* self) {
  auto* app = static_cast<WebviewApp*>(self);
  app->api_.ret(app->w_, id, 0, "null");
  if (app->returns_ >= kMostReturns) return;
  ++app->returns_;
  log::write(log::Level::Info, log::kHostTag, "the window left its page: it goes back to it");
  app->api_.navigate(app->w_, app->server_->reentry_url().c_str());
}

int WebviewApp::run(const RunOptions& options) {
  const std::uint16_t port = options.port.value_or(page_port());
  const PortTaken taken = take_page_port(port, def_.serve);
  if (!taken.server) return taken.status;
  server_ = taken.server;
  port_ = server_->port();
  // On Windows this is WebView2, which sends loopback direct whatever proxy
  // the system names: its bypass list implies 127.0.0.0/8, localhost and
  // [::1] unless "<-loopback>" is added, which the program never does.
  // WebKitGTK has it set below (use_program_web_view_settings).
  Handle w = api_.create(0, nullptr);
  if (!w) {
    tell_missing("the system web view runtime is missing or cannot start");
    return kNoRuntimeStatus;
  }
  {
    std::lock_guard lock(mu_);
    w_ = w;
  }
  // Before the first navigation, as the GTK 3 program's view has them.
  platform::use_program_web_view_settings(api_.get_native_handle(w_, kNativeBrowserController));
  api_.set_title(w_, def_.window.title.c_str());
  if (!def_.window.resizable) {
    api_.set_size(w_, def_.window.width, def_.window.height, kHintFixed);
  } else {
    if (def_.window.min_width > 0 || def_.window.min_height > 0)
      api_.set_size(w_, def_.window.min_width, def_.window.min_height, kHintMin);
    api_.set_size(w_, def_.window.width, def_.window.height, kHintNone);
  }
  platform::keep_on_screen(api_.get_window(w_));
  platform::use_program_icon(api_.get_window(w_));
  api_.bind(w_, "__nalvoCall", &WebviewApp::on_call, this);
  api_.bind(w_, "__nalvoEnter", &WebviewApp::on_enter, this);
  api_.bind(w_, "__nalvoBatchDone", &WebviewApp::on_batch_done, this);
  api_.bind(w_, "__nalvoPageStarted", &WebviewApp::on_page_started, this);
  api_.bind(w_, "__nalvoAway", &WebviewApp::on_away, this);
  platform::keep_on_origin(api_.get_native_handle(w_, kNativeBrowserController), server_->origin(), &open_elsewhere);
  api_.init(w_, init_script(server_->origin()).c_str());
  if (options.on_window) options.on_window({api_, w_, [this](std::function<void()> fn) { post_to_loop(std::move(fn)); }});
  // Only now, with the port held, does the window go there.
  api_.navigate(w_, server_->entry_url().c_str());
  answer_later_starts(true);
  if (def_.setup) def_.setup(*this);
  if (def_.on_run_event) def_.on_run_event(*this, RunEvent::Ready);

  api_.run(w_);
  later_starts_.end();
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  page_closed();
  if (def_.on_run_event) def_.on_run_event(*this, RunEvent::Exit);
  api_.destroy(w_);
  return exit_code_;
}

}  // namespace

int run(AppDefinition definition, RunOptions options) {
  const std::string path = options.library_path.empty() ? default_library_path() : options.library_path;
  auto api = load_api(path);
  if (!api) {
    tell_missing(api.error());
    return kNoRuntimeStatus;
  }
  // Lives as long as the process: pipe and task threads may still hold it.
  auto* app = new WebviewApp(std::move(definition), *api);
  return app->run(options);
}

}  // namespace nalvo::shell::webview
