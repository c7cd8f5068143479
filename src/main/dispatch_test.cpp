/*
 * Drives page calls through dispatch_command with a fake application and looks at both results:
 * the answer given to the page and the request line queued for the engine. The tests that make
 * calls build a Harness, which holds the reading end of the request channel in the engine's place.
 * The table tests compare command_shapes() and command_info() with manifest/commands.json, then
 * alter copies of the shapes to see that the comparison notices. The get_config tests call it
 * directly to choose its time limit, and play the engine's reply through
 * resolve_pending_config_response.
 */
#include "main/dispatch.h"

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/json/outside.h"
#include "common/runtime.h"
#include "common/testing/command_table.h"
#include "common/testing/eventually.h"
#include "common/testing/read_file.h"
#include "main/app_state.h"
#include "main/config_request.h"
#include "shell/fake_app.h"
#include "main/local_commands.h"
#include "platform/env.h"

namespace nalvo::main {
namespace {

using Json = nlohmann::json;

// One answer as the page would get it. `text` is kept beside `value` because parsing into Json
// sorts the keys, so the order in which members were written can be checked only on the text.
struct Answer {
  bool ok;
  Json value;
  std::string text;  // as written for the page
  shell::ErrorKind kind = shell::ErrorKind::Failed;
};

// A fake application with the state a command needs, plus the reading end of its request channel.
// Nothing but the test takes lines from rx, so a test decides when a full channel gets room again.
struct Harness {
  testing::FakeApp app;
  Receiver<std::string> rx;
  std::shared_ptr<AppState> state;
  Harness() {
    auto [tx, r] = make_request_channel();
    rx = std::move(r);
    state = std::make_shared<AppState>(std::move(tx));
    // dispatch_command is handed only the application and the call, so the state has to be
    // reachable through the application's store.
    app.state().manage(state);
  }

  // Calls a command and waits for its answer. handled=false: not a command.
  std::optional<Answer> call(const std::string& cmd, std::optional<Json> payload = Json::object(),
                             bool* handled_out = nullptr) {
    // Shared with the responder, which may answer from another thread, and may do so after this
    // function has given up waiting and returned.
    auto p = std::make_shared<std::promise<Answer>>();
    shell::Invocation inv{cmd, std::move(payload),
                          shell::Responder([p](bool ok, shell::JsonText json) {
                            // The members of a braced list are evaluated from left to right, so
                            // the text is parsed before it is moved away. Another order would
                            // parse an emptied string.
                            p->set_value({ok, Json::parse(json.text), std::move(json.text), json.kind});
                          })};
    bool handled = dispatch_command(app, inv);
    if (handled_out) *handled_out = handled;
    if (!handled) {
      EXPECT_FALSE(inv.responder.answered()) << "a declined call must stay with the shell";
      // The dispatcher left this call unanswered, so it is finished here in the shell's place. The
      // value goes into a promise that is not read.
      inv.responder.resolve(nullptr);
      return std::nullopt;
    }
    auto f = p->get_future();
    // A command that does not answer in time gives a failed Answer with a text of its own, so the
    // caller's comparison fails and the test run does not hang.
    if (f.wait_for(nalvo::testing::kStateWait) != std::future_status::ready) return Answer{false, "NO ANSWER", "", shell::ErrorKind::Failed};
    return f.get();
  }
  std::string next_line() {
    std::string s;
    return rx.try_recv(s) == TryRecv::Received ? s : "<none>";
  }
};

// The commands as the page sends them (the fixtures its own tests use): each
// is accepted, and each engine request carries the page's arguments unchanged.
TEST(Dispatch, ThePagesCommandFixturesAreAccepted) {
  auto fixtures = parse_outside_json(nalvo::testing::read_file(std::string(NALVO_PROTOCOL_FIXTURES) + "/commands.json"));
  ASSERT_TRUE(fixtures && fixtures->is_object()) << NALVO_PROTOCOL_FIXTURES;
  std::size_t forwarded = 0;
  for (auto& [cmd, args] : fixtures->items()) {
    if (cmd.starts_with("plugin:")) continue;  // the shell's own (event_listeners_test)
    // These reach a keyring or the network: their own tests run them against real services.
    if (cmd == "test_api" || cmd == "save_api_key" || cmd == "get_api_key") continue;
    SCOPED_TRACE(cmd);
    // A new harness for each fixture, so a line left behind by one command cannot be taken for the
    // next one's.
    Harness h;
    bool handled = false;
    auto answer = h.call(cmd, args, &handled);
    ASSERT_TRUE(handled);
    ASSERT_TRUE(answer);
    // A command may fail here for reasons that lie in the test process. Only an "invalid args"
    // answer says that the fixture itself was not accepted, so other failures pass and the checks
    // on the answer and the line are skipped.
    if (!answer->ok) {
      EXPECT_FALSE(answer->value.get<std::string>().starts_with("invalid args")) << answer->value;
      continue;
    }
    EXPECT_EQ(nalvo::testing::answer_differences(cmd, answer->value), std::vector<std::string>{});
    std::string line = h.next_line();
    if (line == "<none>") continue;  // answered here, not by the engine
    ++forwarded;
    auto params = Json::parse(line)["params"];
    // The dispatcher writes optional members the page left out as null, hence the comparison with
    // an empty Json when args lacks the key. For example, abort with {} is queued with
    // "sessionId":null.
    for (auto& [key, value] : params.items())
      EXPECT_EQ(value, args.contains(key) ? args[key] : Json()) << key << " in " << line;
    // What the page sends and the engine never sees: only the member the host drops.
    for (auto& [key, value] : args.items())
      if (!params.contains(key)) {
        EXPECT_TRUE(cmd == "undo_change" && key == "type") << key << " dropped from " << line;
      }
  }
  // Keeps the loop from passing with nothing checked: had the fixtures shrunk, or calls stopped
  // reaching the channel, the comparisons above would simply not run.
  EXPECT_GT(forwarded, 15u);
}

// What differs between the dispatcher and manifest/commands.json, one line a
// fault naming the command and the member; empty when they agree.
std::vector<std::string> differences_from_the_table(const nlohmann::ordered_json& table,
                                                    const std::vector<CommandShape>& shapes) {
  std::vector<std::string> faults;
  // Points into `shapes`, which the caller keeps alive for the whole call. Should a name occur
  // twice, the later shape is the one compared.
  std::map<std::string, const CommandShape*> ours;
  for (const auto& s : shapes) ours[s.name] = &s;
  for (const auto& [name, row] : table.items()) {
    // Rows of the shell are held to one rule, that the dispatcher must not list them; their
    // members and thread are not compared.
    if (row.value("by", "") == "shell") {
      if (ours.count(name)) faults.push_back(name + ": the shell's own command, yet the dispatcher takes it");
      continue;
    }
    auto it = ours.find(name);
    if (it == ours.end()) {
      faults.push_back(name + ": in the table, not a command of the dispatcher");
      continue;
    }
    const CommandShape& c = *it->second;
    // Turns the flag into the table's word. With ui_thread false for ping this is "task" against
    // the row's "ui", which gives "ping: runs on task in the dispatcher, on ui in the table".
    const std::string runs = c.ui_thread ? "ui" : "task";
    if (row.value("runs", "") != runs)
      faults.push_back(name + ": runs on " + runs + " in the dispatcher, on " + row.value("runs", "?") + " in the table");
    if (row.value("by", "") != c.by)
      faults.push_back(name + ": carried out by " + c.by + " in the dispatcher, by " + row.value("by", "?") + " in the table");
    // A row without an "engine" member counts as the empty string, which is also what a shape
    // holds for the host's own commands, so the two agree.
    if (row.value("engine", "") != c.engine)
      faults.push_back(name + ": forwards \"" + c.engine + "\" in the dispatcher, \"" + row.value("engine", "") +
                       "\" in the table");
    // The members the host reads, in the table's order, which is the order of decoding.
    std::vector<std::pair<std::string, std::string>> read;
    for (const auto& m : c.members) read.emplace_back(m.key, m.kind);
    for (auto& f : nalvo::testing::member_differences(name, row.at("members"), read, "the dispatcher"))
      faults.push_back(std::move(f));
  }
  // The loop above starts from the table and cannot see a command that only the dispatcher has, so
  // the names are also checked from this side.
  for (const auto& s : shapes)
    if (!table.contains(s.name)) faults.push_back(s.name + ": a command of the dispatcher, not in the table");
  return faults;
}

using nalvo::testing::command_table;
std::string lines(const std::vector<std::string>& faults) { return nalvo::testing::fault_lines(faults); }

// The page is held to the same table by its own test (ui/src/host/commandTable.test.ts).
TEST(Dispatch, HoldsToTheCommandTable) {
  const auto table = command_table();
  // Must stop the test before the lookup below: operator[] on a const json has no defined result
  // for a missing key.
  ASSERT_TRUE(table.contains("commands")) << NALVO_COMMAND_TABLE;
  const auto faults = differences_from_the_table(table["commands"], command_shapes());
  EXPECT_TRUE(faults.empty()) << "src/main/dispatch.cpp and manifest/commands.json differ:" << lines(faults);
}

// The kinds a failed call carries are the table's, by the same names.
TEST(Dispatch, ErrorKindsAreTheTables) {
  const auto table = command_table();
  ASSERT_TRUE(table.contains("errors")) << NALVO_COMMAND_TABLE;
  std::vector<std::string> faults;
  std::set<std::string> ours;
  // Checked from both sides: a host kind missing from the table is found here, a table kind
  // missing from the host in the loop after it.
  for (auto kind : shell::kErrorKinds) {
    const std::string name = shell::error_kind_name(kind);
    ours.insert(name);
    if (!table["errors"].contains(name)) faults.push_back(name + ": an error kind of the host, not in the table");
  }
  for (const auto& [name, what] : table["errors"].items())
    if (!ours.count(name)) faults.push_back(name + ": in the table, not an error kind of the host");
  EXPECT_TRUE(faults.empty()) << "src/common/result.h and manifest/commands.json differ:" << lines(faults);
}

// Each kind of change on one side alone is caught, and said with the command
// and the member it concerns.
TEST(Dispatch, TheTableCheckNamesTheCommandAndTheMember) {
  const auto table = command_table()["commands"];
  auto shapes = command_shapes();
  // Applies one change to a fresh copy of the shapes, so the cases do not add up and each expected
  // list holds the faults of that change alone. A name that matches no shape would leave the copy
  // unchanged.
  auto changed = [&](const std::string& name, auto change) {
    auto copy = shapes;
    for (auto& s : copy)
      if (s.name == name) change(s);
    return differences_from_the_table(table, copy);
  };
  using Faults = std::vector<std::string>;
  // A renamed member is two faults, since the comparison goes by key: the old key is no longer
  // read, and the new one is unknown to the table.
  EXPECT_EQ(changed("abort", [](CommandShape& s) { s.members[0].key = "session"; }),
            (Faults{"abort.sessionId: in the table (text?), not read by the dispatcher",
                    "abort.session: read by the dispatcher as text?, not in the table"}));
  EXPECT_EQ(changed("abort", [](CommandShape& s) { s.members[0].kind = "text"; }),
            Faults{"abort.sessionId: the dispatcher reads it as text, the table says text?"});
  // Both members keep their key and kind, so only the order is at fault. It matters because
  // members are decoded in that order, which decides the key an argument error names.
  EXPECT_EQ(changed("steer", [](CommandShape& s) { std::swap(s.members[0], s.members[1]); }),
            Faults{"steer: its members are read in another order than the table's"});
  EXPECT_EQ(changed("ping", [](CommandShape& s) { s.ui_thread = false; }),
            Faults{"ping: runs on task in the dispatcher, on ui in the table"});
  EXPECT_EQ(changed("compact", [](CommandShape& s) { s.engine = "compactNow"; }),
            Faults{"compact: forwards \"compactNow\" in the dispatcher, \"compact\" in the table"});
  // Two faults and no third: ping has lost its shape, and the new name belongs to a row of the
  // shell. As that name is in the table, the closing loop over the shapes adds nothing.
  EXPECT_EQ(changed("ping", [](CommandShape& s) { s.name = "plugin:app|version"; }),
            (Faults{"ping: in the table, not a command of the dispatcher",
                    "plugin:app|version: the shell's own command, yet the dispatcher takes it"}));
}

// The lookup finds each of the table's names where the table runs it, and
// nothing that is only near one.
TEST(Dispatch, FindsTheTablesNamesAndNoOthers) {
  const auto table = command_table();
  ASSERT_TRUE(table.contains("commands")) << NALVO_COMMAND_TABLE;
  for (const auto& [name, row] : table["commands"].items()) {
    if (row.value("by", "") == "shell") continue;
    auto info = command_info(name);
    EXPECT_TRUE(info.known) << name;
    EXPECT_EQ(info.ui_thread, row.value("runs", "") == "ui") << name;
  }

  Harness h;
  // Near misses in case, in surrounding spaces and in length. The string built with length 5 keeps
  // the zero byte after "ping"; a lookup that stopped at the zero would wrongly accept it.
  for (std::string n : std::vector<std::string>{"Ping", "ping ", " ping", "", "pin", "PING", "send_Message", "plugin:app|version",
                        std::string("ping\0", 5), std::string(40, 'a')}) {
    // Starts as true, so the expectation holds only if the call really reported a refusal.
    bool handled = true;
    h.call(n, Json::object(), &handled);
    EXPECT_FALSE(handled) << '"' << n << '"';
  }
}

// Members are decoded in the table's order and the first failure ends the call. send_message with
// only a numeric mode is therefore told that `message` is missing, and the wrong mode goes
// unmentioned.
TEST(Dispatch, ArgumentErrorsNameTheFirstFailingKey) {
  Harness h;
  struct Case {
    const char* cmd;
    // Empty stands for a call that came with bytes instead of JSON, which has an error text of its
    // own.
    std::optional<Json> payload;
    std::string error;
  };
  // The number cases surround the u32 range: -1 and 4294967296 are refused, while 4294967295, the
  // largest u32, is accepted in ForwardedCallsQueueExactLines. Null for a required text is a wrong
  // type, not a missing key, and an array payload counts as one without the key.
  const Case cases[] = {
      {"open_path", Json::object(),
       "invalid args `path` for command `open_path`: command open_path missing required key path"},
      {"open_path", Json{{"path", 5}},
       "invalid args `path` for command `open_path`: invalid type: integer `5`, expected a string"},
      {"open_path", std::nullopt,
       "invalid args `path` for command `open_path`: command open_path expected a value for key path but the IPC "
       "call used a bytes payload"},
      {"open_path", Json::array({"x"}),
       "invalid args `path` for command `open_path`: command open_path missing required key path"},
      {"get_api_key_for_env", Json::object(),
       "invalid args `envKey` for command `get_api_key_for_env`: command get_api_key_for_env missing required key "
       "envKey"},
      {"list_sessions", Json{{"limit", -1}},
       "invalid args `limit` for command `list_sessions`: invalid value: integer `-1`, expected u32"},
      {"list_sessions", Json{{"limit", 4294967296ull}},
       "invalid args `limit` for command `list_sessions`: invalid value: integer `4294967296`, expected u32"},
      {"list_sessions", Json{{"limit", 1.5}},
       "invalid args `limit` for command `list_sessions`: invalid type: floating point `1.5`, expected u32"},
      {"list_sessions", Json{{"limit", "20"}},
       "invalid args `limit` for command `list_sessions`: invalid type: string \"20\", expected u32"},
      {"send_message", Json{{"message", "m"}, {"mode", "chat"}, {"sessionId", 7}, {"attachments", Json::array()}},
       "invalid args `sessionId` for command `send_message`: invalid type: integer `7`, expected a string"},
      {"send_message", Json{{"mode", 3}},
       "invalid args `message` for command `send_message`: command send_message missing required key message"},
      {"send_message", Json{{"message", "m"}, {"mode", "chat"}},
       "invalid args `attachments` for command `send_message`: command send_message missing required key "
       "attachments"},
      {"send_message", Json{{"message", nullptr}},
       "invalid args `message` for command `send_message`: invalid type: null, expected a string"},
      {"set_config", Json{{"key", "k"}},
       "invalid args `value` for command `set_config`: command set_config missing required key value"},
      {"plan_response", Json{{"approved", "yes"}},
       "invalid args `approved` for command `plan_response`: invalid type: string \"yes\", expected a boolean"},
      {"undo_all", Json{{"sessionId", "s"}, {"changes", Json::object()}},
       "invalid args `changes` for command `undo_all`: invalid type: map, expected a sequence"},
      {"revert_to_message", Json{{"sessionId", "s"}},
       "invalid args `messageIndex` for command `revert_to_message`: command revert_to_message missing required "
       "key messageIndex"},
      {"start_login_flow", Json{{"locale", true}},
       "invalid args `locale` for command `start_login_flow`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    auto a = h.call(c.cmd, c.payload);
    ASSERT_TRUE(a) << c.cmd;
    EXPECT_FALSE(a->ok) << c.cmd;
    EXPECT_EQ(a->value, Json(c.error)) << c.cmd;
    EXPECT_EQ(a->kind, shell::ErrorKind::InvalidArgs) << c.cmd;
  }
  // All cases share one harness, so a line queued by any of the failed calls would still be
  // waiting here.
  EXPECT_EQ(h.next_line(), "<none>") << "a failed call queues nothing";
}

// Lines are compared as text, not as parsed JSON, so the key order, the escapes and the nulls for
// absent members are all fixed. The keys come out in ascending byte order at every depth because
// build_request_line relies on nlohmann's sorted object.
TEST(Dispatch, ForwardedCallsQueueExactLines) {
  Harness h;
  struct Case {
    const char* cmd;
    Json args;
    std::string line;
  };
  // Members the command does not declare are left out, like "x" in send_message and "type" in
  // undo_change. An explicit null for an optional member gives the same line as leaving it out, as
  // the two abort cases show, while set_config takes null as a real value.
  const Case cases[] = {
      {"abort", Json::object(), R"({"method":"abort","params":{"sessionId":null}})"},
      {"abort", Json{{"sessionId", nullptr}}, R"({"method":"abort","params":{"sessionId":null}})"},
      {"list_sessions", Json::object(), R"({"method":"listSessions","params":{"limit":null,"mode":null,"query":null}})"},
      {"list_sessions", Json{{"limit", 20}}, R"({"method":"listSessions","params":{"limit":20,"mode":null,"query":null}})"},
      {"list_sessions", Json{{"limit", 4294967295ull}},
       R"({"method":"listSessions","params":{"limit":4294967295,"mode":null,"query":null}})"},
      {"revert_to_message", Json{{"sessionId", "s"}, {"messageIndex", 0}},
       R"({"method":"revertToMessage","params":{"messageIndex":0,"sessionId":"s"}})"},
      {"send_message", Json{{"message", "a\nb \"q\" \\ é"}, {"mode", "chat"}, {"attachments", Json::array()}, {"x", 1}},
       R"({"method":"send","params":{"attachments":[],"message":"a\nb \"q\" \\ é","mode":"chat","sessionId":null}})"},
      {"set_config", Json{{"key", "k"}, {"value", nullptr}}, R"({"method":"setConfig","params":{"key":"k","value":null}})"},
      {"set_config", Json::parse(R"({"key":"theme","value":{"z":1,"a":{"y":[{"d":1,"c":2}],"b":true}}})"),
       R"({"method":"setConfig","params":{"key":"theme","value":{"a":{"b":true,"y":[{"c":2,"d":1}]},"z":1}}})"},
      {"undo_change", Json{{"sessionId", "s"}, {"filePath", "f"}, {"type", "edit"}},
       R"({"method":"undoChange","params":{"before":null,"filePath":"f","sessionId":"s"}})"},
      {"restore_session", Json::parse(R"({"mode":"code","messages":[{"role":"user","content":"\u0001"}]})"),
       R"({"method":"restoreSession","params":{"messages":[{"content":"\u0001","role":"user"}],"mode":"code","sessionId":null,"workDir":null}})"},
      {"plan_response", Json{{"approved", false}}, R"({"method":"planResponse","params":{"approved":false,"editedPlan":null,"id":null}})"},
      {"create_job", Json{{"name", "n"}, {"cron", "* * * * *"}, {"prompt", "p"}},
       R"({"method":"createJob","params":{"cron":"* * * * *","mode":null,"name":"n","prompt":"p"}})"},
      {"install_git", Json::object(), R"({"method":"installGit","params":{}})"},
      {"list_skills", Json::object(), R"({"method":"listSkills","params":{}})"},
      {"set_planning_mode", Json{{"enabled", true}}, R"({"method":"setPlanningMode","params":{"enabled":true,"sessionId":null}})"},
      {"new_chat", Json{{"mode", "cua"}, {"sessionId", "s1"}}, R"({"method":"newChat","params":{"mode":"cua","sessionId":"s1"}})"},
      {"force_answer", Json::object(), R"({"method":"forceAnswer","params":{"mode":null,"sessionId":null}})"},
  };
  for (const auto& c : cases) {
    auto a = h.call(c.cmd, c.args);
    ASSERT_TRUE(a && a->ok) << c.cmd << ": " << (a ? a->value.dump() : "");
    // The page gets null as soon as the line is queued. The answer says nothing of what the engine
    // made of the request.
    EXPECT_EQ(a->value, Json(nullptr));
    EXPECT_EQ(h.next_line(), c.line) << c.cmd;
  }
}

// The decision is matched against four exact words, with no trimming or change of case. Anything
// else is refused before a line is queued.
TEST(Dispatch, PermissionDecisionsAreCheckedExactly) {
  Harness h;
  for (std::string d : {"deny", "allow", "always", "allow_session"}) {
    auto a = h.call("permission_response", Json{{"id", "p1"}, {"decision", d}});
    ASSERT_TRUE(a && a->ok) << d;
    EXPECT_EQ(h.next_line(), R"({"method":"permissionResponse","params":{"decision":")" + d + R"(","id":"p1"}})");
  }
  for (std::string d : {"Allow", " allow", "allow ", "", "yes"}) {
    auto a = h.call("permission_response", Json{{"id", "p1"}, {"decision", d}});
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    // The refused word is repeated as it came, spaces included; for the empty one the message ends
    // after the colon and its space.
    EXPECT_EQ(a->value, Json("Invalid permission decision: " + d));
  }
  // The accepted calls had their lines taken one by one above, so a line found here could only
  // come from a refused decision.
  EXPECT_EQ(h.next_line(), "<none>");
}

TEST(Dispatch, AFullChannelHoldsTheCallAndAGoneSupervisorAnswersChannelClosed) {
  Harness h;
  // Fills the channel: 64 lines fit, and the next send has to wait for room.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(h.state->sidecar_tx.send("x").ok());
  // On a thread of its own, because call() blocks until the answer comes and this thread has to
  // make the room.
  auto waiting = std::async(std::launch::async, [&] { return h.call("switch_model", Json{{"model", "m"}}); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Taking one line frees one place, which lets the held send complete and the call answer.
  EXPECT_EQ(h.rx.recv(), "x");
  auto a = waiting.get();
  ASSERT_TRUE(a && a->ok);
  // Held, not dropped: the line came in behind the ones before it.
  for (int i = 0; i < 63; ++i) EXPECT_EQ(h.rx.recv(), "x");
  EXPECT_NE(h.rx.recv().value_or("").find(R"("method":"switchModel")"), std::string::npos);
  h.rx.close();
  // One command that is only forwarded and one that waits for a reply: both must report the closed
  // channel by the same text and kind. get_config ignores the model member it is given.
  for (auto cmd : {"switch_model", "get_config"}) {
    auto b = h.call(cmd, Json{{"model", "m"}});
    ASSERT_TRUE(b) << cmd;
    EXPECT_FALSE(b->ok);
    EXPECT_EQ(b->value, Json("channel closed"));
    EXPECT_EQ(b->kind, shell::ErrorKind::ChannelClosed) << cmd;
  }
}

TEST(Dispatch, UpdateCommandsAnswerFromTheirOwnThread) {
  Harness h;
  platform::set_env("NALVO_FILE_LOG", "0");
  // An address of spaces only. The check then succeeds with null, so the test needs no update
  // server.
  platform::set_env("NALVO_UPDATE_METADATA_URL", "   ");
  auto a = h.call("check_for_update");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->value, Json(nullptr));
  // Installing fails in both builds, and only the sentence differs by platform.
  auto b = h.call("install_update_and_restart", Json{{"artifactPath", "setup.dmg"}});
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->ok);
#ifdef _WIN32
  EXPECT_EQ(b->value, Json("real local upgrade is only implemented for macOS in current build"));
#else
  EXPECT_EQ(b->value, Json("installing updates is done by the Windows program; this build only checks for them"));
#endif
  // The environment belongs to the whole process, so both variables are cleared for the tests that
  // follow.
  platform::set_env("NALVO_UPDATE_METADATA_URL", std::nullopt);
  platform::set_env("NALVO_FILE_LOG", std::nullopt);
}

// Two refusals that show the arguments arriving: a key of spaces gets the 401 sentence, and an ftp
// address gets a kind of its own, which tells it from a plain failure without reading the text.
TEST(Dispatch, AccountsCommandsReachTheirSubsystem) {
  Harness h;
  auto a = h.call("test_api", Json{{"apiKey", "  "}, {"baseUrl", ""}});
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->value, Json("Authentication failed (401). Please check your API key in Settings."));
  auto b = h.call("test_api", Json{{"apiKey", "k"}, {"baseUrl", "ftp://host"}});
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->ok);
  EXPECT_NE(b->value.get<std::string>().find("must use https"), std::string::npos);
  EXPECT_EQ(b->kind, shell::ErrorKind::InsecureAddress);
}

TEST(Dispatch, LocalCommands) {
  Harness h;
  // local_env() is one object for the process, and the replacements below capture this test's
  // locals by reference. The copy goes back at the end, as a later call through them would reach
  // variables that no longer exist.
  auto saved = local_env();
  std::vector<std::string> opened;
  local_env().open = [&](const std::string& p) -> Status {
    opened.push_back(p);
    if (p == "/nope") return make_error("no handler for /nope");
    return {};
  };
  // ping declares no members, so a wrong type under a key that other commands read does no harm,
  // nor does a call without a JSON payload.
  auto a = h.call("ping", Json{{"unrelated", 1}, {"path", 3}});
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->value, Json("pong"));
  EXPECT_EQ(h.call("ping", std::nullopt)->value, Json("pong"));
  a = h.call("get_keyboard_input_status");
  // Compared as text because the members are not in alphabetical order, which the parsed value
  // would hide.
  EXPECT_EQ(a->text, R"({"sourceId":"unsupported","isEnglish":true,"needsWarning":false})");

  // Holds characters that mean something to a command shell (&, | and ?). The address has to reach
  // open unchanged and as one string.
  const std::string url = "https://example.test/a?x=1&y=2|&calc";
  a = h.call("open_path", Json{{"path", url}});
  EXPECT_TRUE(a->ok);
  a = h.call("open_path", Json{{"path", "/nope"}});
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->value, Json("no handler for /nope"));
  EXPECT_EQ(opened, (std::vector<std::string>{url, "/nope"}));

  // Restarting goes in steps, and each is made to fail in turn: finding the executable, then
  // starting the copy. Each failure has its own prefix before the cause.
  local_env().current_exe = [] { return Result<std::string>(make_error("gone")); };
  a = h.call("restart_app");
  EXPECT_EQ(a->value, Json("resolve current executable failed: gone"));
  local_env().current_exe = [] { return Result<std::string>(std::string("/opt/app/prog")); };
  local_env().start_copy = [](const std::string&) -> Status { return make_error("denied"); };
  a = h.call("restart_app");
  EXPECT_EQ(a->value, Json("spawn restart process failed: denied"));
  EXPECT_TRUE(h.app.exit_codes.empty()) << "a failed restart keeps the application running";
  ASSERT_FALSE(h.app.later_starts.empty());
  EXPECT_TRUE(h.app.later_starts.back()) << "and it still answers later starts";
  std::string started;
  // The new instance must find this one no longer answering, or it would hand over to it.
  std::optional<bool> answering_when_started;
  local_env().start_copy = [&](const std::string& exe) -> Status {
    started = exe;
    // Read at the moment of the start. A look after the call would show the last value but not
    // whether it was set before the copy was started.
    answering_when_started = h.app.later_starts.back();
    return {};
  };
  a = h.call("restart_app");
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(started, "/opt/app/prog");
  // Exit is asked for once, with code 0, by the restart that succeeded; the two failed ones added
  // nothing to the list.
  EXPECT_EQ(h.app.exit_codes, std::vector<int>{0});
  EXPECT_EQ(answering_when_started, std::optional<bool>(false));
  local_env() = saved;
}

// get_config: joined to the engine's next "config" event through the slot.
TEST(GetConfig, AnswersTimesOutAndYieldsToANewerCall) {
  Harness h;
  // Calls get_config without the dispatcher, so each case can set its own time limit.
  auto call = [&](std::chrono::milliseconds timeout) {
    auto p = std::make_shared<std::promise<Answer>>();
    get_config(*h.state, std::make_shared<shell::Responder>(
                   [p](bool ok, shell::JsonText json) { p->set_value({ok, Json::parse(json.text), json.text}); }),
               Runtime::global(), timeout);
    return p->get_future();
  };
  auto first = call(std::chrono::seconds(30));
  // Waits until the first request is in the channel, so the second call below is certainly the
  // newer one.
  EXPECT_EQ(h.rx.recv(), R"({"method":"getConfig","params":{}})");
  auto second = call(std::chrono::seconds(30));
  // There is one slot for a waiting call. The second call replaces the first one's sender, which
  // ends the first wait at once and long before its 30 seconds.
  auto f = first.get();
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.value, Json("sidecar config response channel closed"));
  // The first call has just failed for losing the slot, so the second one holds it and receives
  // this config.
  resolve_pending_config_response(Json{{"model", "m"}});
  auto s = second.get();
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.value, (Json{{"model", "m"}}));

  auto timed = call(std::chrono::milliseconds(50));
  auto t = timed.get();
  EXPECT_EQ(t.value, Json("timed out waiting for sidecar config"));
  resolve_pending_config_response(Json(1));  // late answer: dropped, empties the slot
  {
    // The slot is shared with the runtime's threads, so it is read under its mutex.
    std::lock_guard l(pending_config_response_state().mu);
    EXPECT_FALSE(pending_config_response_state().tx.has_value());
  }
  auto null_data = call(std::chrono::seconds(30));
  // Follows the call directly, so it counts on get_config having filled the slot by the time it
  // returns. A config of null is a real answer and resolves the call, unlike no answer at all.
  resolve_pending_config_response(nullptr);
  auto n = null_data.get();
  EXPECT_TRUE(n.ok);
  EXPECT_EQ(n.value, Json(nullptr));
}

TEST(GetConfig, TimeLimitStartsOnceTheLineIsQueued) {
  Harness h;
  // With 64 lines waiting, the getConfig line cannot go in until the test takes one out.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(h.state->sidecar_tx.send("x").ok());
  auto p = std::make_shared<std::promise<Answer>>();
  get_config(*h.state, std::make_shared<shell::Responder>(
                   [p](bool ok, shell::JsonText json) { p->set_value({ok, Json::parse(json.text), json.text}); }),
             Runtime::global(), std::chrono::milliseconds(200));
  auto fut = p->get_future();
  // Waits twice the limit of 200 ms. A limit counted from the call would have run out within this
  // time.
  EXPECT_EQ(fut.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
  // Room: the line goes in and the 200 ms start; unanswered, they run out, and
  // no sooner than 200 ms from here (a limit begun at the call would have
  // answered already).
  const auto room_at = std::chrono::steady_clock::now();
  EXPECT_EQ(h.rx.recv(), "x");
  EXPECT_EQ(fut.get().value, Json("timed out waiting for sidecar config"));
  EXPECT_GE(std::chrono::steady_clock::now() - room_at, std::chrono::milliseconds(200));

  // One "x" was taken above, so 63 are left ahead of the request. The line of the call that timed
  // out is still delivered, and taking it leaves the channel empty for the second half.
  for (int i = 0; i < 63; ++i) EXPECT_EQ(h.rx.recv(), "x");
  EXPECT_EQ(h.rx.recv(), R"({"method":"getConfig","params":{}})");

  // A call that waited for room is answered by the engine's config as any.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(h.state->sidecar_tx.send("x").ok());
  auto q = std::make_shared<std::promise<Answer>>();
  get_config(*h.state, std::make_shared<shell::Responder>(
                   [q](bool ok, shell::JsonText json) { q->set_value({ok, Json::parse(json.text), json.text}); }),
             Runtime::global(), std::chrono::minutes(5));
  auto answered = q->get_future();
  // Taking all 64 lines and then the request shows that the call got its place before the config
  // is given. The limit of five minutes keeps a timeout from deciding the outcome.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(h.rx.recv(), "x");
  EXPECT_EQ(h.rx.recv(), R"({"method":"getConfig","params":{}})");
  resolve_pending_config_response(Json("cfg"));
  EXPECT_EQ(answered.get().value, Json("cfg"));
}

}  // namespace
}  // namespace nalvo::main
