// The backend in a real window of the webview library (Linux: GTK 4 and
// WebKitGTK 6.0) with a page of the test's own: calls and their replies, the
// grant, and events emitted from another thread, through the library, the
// loopback server and the web process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/json/outside.h"
#include "shell/page_plugin_calls.h"
#include "shell/webview/asset_server.h"
#include "shell/webview/webview_shell.h"

namespace nalvo::shell::webview {
namespace {

// Calls, listens, and reports everything it saw back to the host.
constexpr const char* kPage = R"(<!doctype html><html><body><script>
(async () => {
  const w = window.__nalvoWebview;
  const out = { events: [] };
  out.echo = await w.call('echo', { b: 1, a: 2 });
  out.refused = await w.call('plugin:window|close', {});
  out.unknown = await w.call('nope', {});
  window.__nalvoIpc = {
    dispatch(items) {
      for (const i of items) out.events.push(i);
      if (out.events.length === 3) w.call('report', out);
    },
  };
  await w.call('plugin:event|listen', { event: 'tick' });
  await w.call('emit_ticks', {});
})();
</script></body></html>)";

// Serves `page` in a real window until it calls "report", and answers with
// what it reported; def's own commands answer its other calls. Nothing when
// the run failed, or the page did not report within two minutes.
std::optional<Json> report_of(std::string page, AppDefinition def) {
  Json report;
  auto reported = std::make_shared<std::atomic<bool>>(false);
  def.window.title = "webview window test";
  def.serve = [page = std::move(page)](std::string_view path, std::string_view) {
    if (path != "/index.html") return ServedFile{404, "text/plain", {}, "not here"};
    return ServedFile{200, "text/html", {}, page};
  };
  def.commands = [&report, reported, others = std::move(def.commands)](App& app, Invocation& inv) {
    if (inv.cmd != "report") return others && others(app, inv);
    report = *inv.payload;
    *reported = true;
    inv.responder.resolve(nullptr);
    app.request_exit(0);
    return true;
  };
  def.setup = [reported](App& app) {
    // Only against a hang: the page ends the run itself.
    std::thread([&app, reported] {
      for (int i = 0; i < 1200 && !*reported; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!*reported) app.request_exit(2);
    }).detach();
  };
  RunOptions options;
  options.library_path = NALVO_WEBVIEW_LIBRARY;
  options.port = 0;
  if (run(std::move(def), options) != 0 || !*reported) return std::nullopt;
  return report;
}

TEST(WebviewWindow, CallsGrantAndEventsRoundTripThroughARealWindow) {
  AppDefinition def;
  def.grant = [](const std::string& cmd, const std::string&, bool) -> std::string {
    return cmd.starts_with("plugin:event|") ? "" : cmd + " not allowed";
  };
  def.commands = [](App& app, Invocation& inv) {
    if (inv.cmd == "echo") {
      nlohmann::ordered_json answer;
      answer["b"] = inv.payload->value("b", 0);
      answer["a"] = inv.payload->value("a", 0);
      inv.responder.resolve_ordered(answer);
    } else if (inv.cmd == "emit_ticks") {
      // From another thread, as the engine's events come.
      std::thread([&app] {
        for (int n = 0; n < 3; ++n) (void)app.emit("tick", Json{{"n", n}});
      }).detach();
      inv.responder.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  };
  auto got = report_of(kPage, std::move(def));
  ASSERT_TRUE(got) << "the page did not report";
  Json& report = *got;
  // The reply's members keep the order the command wrote them in.
  EXPECT_EQ(report["echo"], R"({"ok":true,"value":{"b":1,"a":2}})");
  EXPECT_EQ(report["refused"], R"({"ok":false,"error":"plugin:window|close not allowed","kind":"refused"})");
  EXPECT_EQ(report["unknown"], R"({"ok":false,"error":"Command nope not found","kind":"unknown_command"})");
  ASSERT_EQ(report["events"].size(), 3u) << report.dump();
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(report["events"][n]["event"], "tick");
    EXPECT_EQ(report["events"][n]["payload"]["n"], n);
  }
}

// Every plug-in command the page calls is taken here as in the other
// backends (backends_test), with the program's own grant and plug-ins.
TEST(WebviewWindow, EveryPluginCommandOfThePageIsTaken) {
  auto calls = testing::page_plugin_calls(NALVO_PROTOCOL_FIXTURES);
  ASSERT_GT(calls.size(), 5u);
  Json list = Json::array();
  for (const auto& c : calls) list.push_back(Json{{"cmd", c.cmd}, {"args", c.args}});
  const std::string page = "<!doctype html><html><body><script>(async () => {const w = window.__nalvoWebview;"
                           "const out = {}; for (const c of " + list.dump() + ") out[c.cmd] = await w.call(c.cmd, c.args);"
                           "w.call('report', out);})();</script></body></html>";
  AppDefinition def;
  testing::use_program_plugins(def);
  auto got = report_of(page, std::move(def));
  ASSERT_TRUE(got) << "the page did not report";
  Json& report = *got;
  for (const auto& c : calls) {
    ASSERT_TRUE(report.contains(c.cmd)) << c.cmd;
    const std::string answer = report[c.cmd].get<std::string>();
    EXPECT_EQ(testing::untaken(c.cmd, answer), "") << c.cmd << " " << c.args.dump() << ": " << answer;
  }
}

// The window's own page, then a document at the same origin that the
// program's server never answered (a proxy's answer to the entry would be
// one): the page gets its answer, the other document none, whatever key it
// shows or guesses.
constexpr const char* kOwnPage = R"(<!doctype html><html><head><title>own</title></head><body><script>
(async () => {
  const own = await window.__nalvoWebview.call('echo', { n: 1 });
  await window.__nalvoWebview.call('show_other', { own, origin: location.origin });
})();
</script></body></html>)";

constexpr const char* kOtherPage = R"(<!doctype html><html><head>
<meta name="nalvo-page-key" content="12345678901234567890"></head><body><script>
(async () => {
  const out = { origin: location.origin };
  const tried = async (name, fn) => {
    try {
      out[name] = await fn();
    } catch (e) {
      out[name] = `threw ${e}`;
    }
  };
  await tried('call', () => window.__nalvoWebview.call('echo', { n: 2 }));
  await tried('again', () => window.__nalvoWebview.call('echo', { n: 3 }));
  await tried('entered', () => window.__nalvoEnter('12345678901234567890'));
  await tried('direct', () => window.__nalvoCall('', 'echo', { n: 4 }));
  window.__testReport(out);
})();
</script></body></html>)";

TEST(WebviewWindow, APageAtTheOriginThatTheServerDidNotAnswerGetsNoBridge) {
  // WebKit came with the webview library: asked of its file, as the program does.
  using LoadHtml = void (*)(void* view, const char* html, const char* base_uri);
  struct Seen {
    std::atomic<int> echoes{0};
    Json own, other;
    std::string origin;
    std::atomic<bool> reported{false};
  };
  auto seen = std::make_shared<Seen>();
  auto window = std::make_shared<RunOptions::Window>();

  AppDefinition def;
  def.window.title = "webview window test";
  def.serve = [](std::string_view path, std::string_view) {
    if (path != "/index.html") return ServedFile{404, "text/plain", {}, "not here"};
    return ServedFile{200, "text/html", {}, kOwnPage};
  };
  def.commands = [seen, window](App&, Invocation& inv) {
    if (inv.cmd == "echo") {
      ++seen->echoes;
      inv.responder.resolve(*inv.payload);
    } else if (inv.cmd == "show_other") {
      seen->own = (*inv.payload)["own"];
      seen->origin = (*inv.payload).value("origin", "");
      inv.responder.resolve(nullptr);
      window->post([seen, window] {
        void* webkit = dlopen("libwebkitgtk-6.0.so.4", RTLD_NOW | RTLD_NOLOAD);
        auto load_html = reinterpret_cast<LoadHtml>(webkit ? dlsym(webkit, "webkit_web_view_load_html") : nullptr);
        ASSERT_NE(load_html, nullptr);
        load_html(window->api.get_native_handle(window->handle, kNativeBrowserController), kOtherPage,
                  (seen->origin + "/index.html").c_str());
      });
    } else {
      return false;
    }
    return true;
  };
  def.setup = [seen](App& app) {
    // Only against a hang: the other page ends the run itself.
    std::thread([&app, seen] {
      for (int i = 0; i < 1200 && !seen->reported; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!seen->reported) app.request_exit(2);
    }).detach();
  };
  RunOptions options;
  options.library_path = NALVO_WEBVIEW_LIBRARY;
  options.port = 0;
  options.on_window = [seen, window](const RunOptions::Window& w) {
    *window = w;
    // A channel of the test's own: the other page has no bridge to report by.
    w.api.bind(
        w.handle, "__testReport",
        [](const char* id, const char* req, void* arg) {
          auto* both = static_cast<std::pair<std::shared_ptr<Seen>, std::shared_ptr<RunOptions::Window>>*>(arg);
          both->second->api.ret(both->second->handle, id, 0, "null");
          auto args = parse_outside_json(req ? req : "");
          if (args && args->is_array() && !args->empty()) both->first->other = (*args)[0];
          both->first->reported = true;
          both->second->api.terminate(both->second->handle);
        },
        new std::pair(seen, window));
  };
  ASSERT_EQ(run(std::move(def), options), 0);
  ASSERT_TRUE(seen->reported) << "the other page did not report";
  EXPECT_EQ(seen->own, R"({"ok":true,"value":{"n":1}})");
  const Json& other = seen->other;
  EXPECT_EQ(other["origin"], seen->origin);
  const std::string refused = R"({"ok":false,"error":"refused","kind":"refused"})";
  EXPECT_EQ(other["call"], refused) << other.dump();
  EXPECT_EQ(other["again"], refused) << other.dump();
  EXPECT_TRUE(other["entered"].is_null()) << other.dump();
  EXPECT_EQ(other["direct"], refused) << other.dump();
  EXPECT_EQ(seen->echoes, 1) << "only the own page's call ran";
}

}  // namespace
}  // namespace nalvo::shell::webview
