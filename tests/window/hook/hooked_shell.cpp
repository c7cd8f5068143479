// The webview program for the window tests: the program itself plus an
// automation hook, since the webview library has no WebDriver. Linked into
// this test program only; the program a user runs has none of it.
//
// The hook talks to the test over descriptor 3, the socket the test opened
// when it started this program, so no other process can reach it. Requests
// and answers are JSON lines:
//   {"id":1,"op":"execute","script":"return 1","args":[]}  (also "executeAsync",
//   whose script gets a done callback as its last argument, "reload", "url")
//   {"id":1,"value":1}  or  {"id":1,"error":"..."}
// When the test closes its end, the program ends. The test says the socket
// is there with NALVO_HOOK_FD=3, which the program takes out of its
// environment: a copy it starts (a restart) runs without the hook.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "common/json/outside.h"
#include "main/app_context.h"
#include "shell/webview/webview_shell.h"

namespace nalvo {
namespace {

using Json = nlohmann::json;
namespace wv = shell::webview;

constexpr int kHookFd = 3;

// Before main, while no other thread reads the environment.
const bool hooked = [] {
  const char* fd = std::getenv("NALVO_HOOK_FD");
  const bool on = fd && std::string(fd) == std::to_string(kHookFd);
  ::unsetenv("NALVO_HOOK_FD");
  return on;
}();

// A script in the page for one request; its outcome comes back through the
// bound reply function as {"value": ...} or {"error": ...}.
std::string script_for(const Json& request) {
  const std::string op = request.value("op", "");
  std::string body;
  if (op == "url") {
    body = "return location.href";
  } else if (op == "reload") {
    body = "setTimeout(function(){location.reload()},0);return null";
  } else {
    body = request.value("script", "");
  }
  const bool async = op == "executeAsync";
  const Json args = request.contains("args") && request["args"].is_array() ? request["args"] : Json::array();
  return "(function(){var id=" + request["id"].dump() +
         ";function reply(r){window.__nalvoHookReply(id,r)}"
         "function ok(v){reply({value:v===undefined?null:v})}"
         "function bad(e){reply({error:String(e&&e.stack||e)})}"
         "try{var args=" + args.dump(-1, ' ', false, Json::error_handler_t::replace) + ";" +
         (async ? "args.push(ok);" : "") + "var v=(function(){\n" + body + "\n}).apply(null,args);" +
         (async ? "" : "Promise.resolve(v).then(ok,bad);") + "}catch(e){bad(e)}})();";
}

class Hook {
 public:
  explicit Hook(const wv::RunOptions::Window& window) : window_(window) {}

  void start() {
    window_.api.bind(window_.handle, "__nalvoHookReply", &Hook::on_reply, this);
    std::thread([this] { read_requests(); }).detach();
  }

 private:
  static void on_reply(const char* id, const char* req, void* self) {
    auto* hook = static_cast<Hook*>(self);
    hook->window_.api.ret(hook->window_.handle, id, 0, "null");
    // From whatever page the view shows.
    auto args = parse_outside_json(req ? req : "");
    if (!args || !args->is_array() || args->size() != 2 || !(*args)[1].is_object()) return;
    Json answer = (*args)[1];
    answer["id"] = (*args)[0];
    hook->write_line(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
  }

  void write_line(std::string line) {
    line += '\n';
    std::lock_guard lock(write_mu_);
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t n = ::send(kHookFd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void read_requests() {
    std::string pending;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(kHookFd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        auto request = parse_outside_json(std::string_view(pending).substr(0, nl));
        pending.erase(0, nl + 1);
        if (!request || !request->is_object() || !request->contains("id")) continue;
        window_.post([this, script = script_for(*request)] { window_.api.eval(window_.handle, script.c_str()); });
      }
    }
    // The test has gone: so does the program, and with it the page's port.
    window_.post([this] { window_.api.terminate(window_.handle); });
  }

  wv::RunOptions::Window window_;
  std::mutex write_mu_;
};

}  // namespace

int run_shell(shell::AppDefinition definition) {
  wv::RunOptions options;
  options.library_path = NALVO_WEBVIEW_LIBRARY;
  if (!hooked) return wv::run(std::move(definition), options);
  int type = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(kHookFd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
    std::fprintf(stderr, "the automation hook needs the test's socket as descriptor 3\n");
    return 1;
  }
  // The engine and the browser opener do not get the test's socket.
  ::fcntl(kHookFd, F_SETFD, FD_CLOEXEC);
  options.on_window = [](const wv::RunOptions::Window& window) { (new Hook(window))->start(); };
  return wv::run(std::move(definition), options);
}

}  // namespace nalvo
