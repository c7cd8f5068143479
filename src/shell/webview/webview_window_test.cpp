// The backend in a real window of the webview library (Linux: GTK 4 and
// WebKitGTK 6.0) with a page of the test's own: calls and their replies, the
// grant, and events emitted from another thread, through the library, the
// loopback server and the web process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "shell/page_plugin_calls.h"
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
  EXPECT_EQ(report["refused"], R"({"ok":false,"error":"plugin:window|close not allowed"})");
  EXPECT_EQ(report["unknown"], R"({"ok":false,"error":"Command nope not found"})");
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

}  // namespace
}  // namespace nalvo::shell::webview
