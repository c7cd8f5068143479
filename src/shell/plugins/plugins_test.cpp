/*
 * Runs the file-system commands on real files in a temporary folder, then calls the same commands
 * by name through the handler and grant check built from the compiled-in configuration, and feeds
 * JSON to the dialog option parser. A last group passes the argument readers a recorder, turns
 * what they looked up into key and kind pairs, and compares these with the command table in both
 * directions. That comparison is tested in turn: a fresh recording is altered and the exact fault
 * texts are expected.
 */
#include "shell/plugins/plugins.h"

#include "common/testing/command_table.h"
#include "common/testing/temp_dir.h"
#include "shell/core/event_listeners.h"
#include "shell/fake_app.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace nalvo::plugins {
namespace {
namespace fs = std::filesystem;

// The pattern sits in the first list, the one that opens paths: the same reads with both lists
// empty are refused as forbidden.
const manifest::GrantedScopes kEverywhere{{"**"}, {}};

// GoogleTest builds a new fixture object for each test, so each starts with its own folder. dir
// refers into temp, so temp must stay declared before it.
class FsReads : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "sub");
    temp.write("text.txt", "h\xC3\xA9llo\n");
    // The explicit length keeps the leading zero byte, at which a string made from the bare
    // literal would end. 0xFF never occurs in UTF-8, so the same file also serves as the text read
    // that must fail.
    temp.write("bin.dat", std::string("\x00\xFF\x7F", 3));
    temp.write("empty.txt", "");
  }
  // Gives the path as UTF-8 whatever the system's own narrow encoding is. The copy by iterators is
  // needed because u8string returns char8_t text in C++20. An empty name yields the folder itself.
  Json path_arg(const std::string& name) const {
    auto u = (dir / name).u8string();
    return Json{{"path", std::string(u.begin(), u.end())}};
  }
  nalvo::testing::TempDir temp{"nalvo-plugins"};
  const fs::path& dir = temp.path();
};

TEST_F(FsReads, ReadsTextBytesAndFolders) {
  auto text = fs_read_text_file(path_arg("text.txt"), kEverywhere);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, Json("h\xC3\xA9llo\n"));
  EXPECT_EQ(*fs_read_text_file(path_arg("empty.txt"), kEverywhere), Json(""));

  auto bytes = fs_read_file(path_arg("bin.dat"), kEverywhere);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  // 0xFF has to arrive as 255; bytes passed on as signed char would give -1 here.
  EXPECT_EQ(*bytes, Json::parse("[0,255,127]"));

  // Paths are normalised before use.
  EXPECT_TRUE(fs_read_file(path_arg("sub/../bin.dat"), kEverywhere).ok());

  auto list = fs_read_dir(path_arg(""), kEverywhere);
  ASSERT_TRUE(list.ok()) << list.error();
  // Collected in a set because the listing comes in the system's order, which the test cannot
  // foresee.
  std::set<std::string> seen;
  for (const Json& e : *list) {
    std::string name = e["name"];
    seen.insert(name);
    EXPECT_EQ(e["isDirectory"], name == "sub") << name;
    EXPECT_EQ(e["isFile"], name != "sub") << name;
    EXPECT_EQ(e["isSymlink"], false) << name;
  }
  EXPECT_EQ(seen, (std::set<std::string>{"text.txt", "bin.dat", "empty.txt", "sub"}));
}

TEST_F(FsReads, SymlinkIsReportedNotFollowed) {
  std::error_code ec;
  fs::create_directory_symlink(dir / "sub", dir / "link", ec);
  // Some systems let only privileged users create links, so a failure here skips the test instead
  // of failing it.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  auto list = fs_read_dir(path_arg(""), kEverywhere);
  ASSERT_TRUE(list.ok());
  for (const Json& e : *list)
    if (e["name"] == "link") {
      EXPECT_EQ(e["isSymlink"], true);
      EXPECT_EQ(e["isDirectory"], false);
      return;
    }
  // Reached only when no entry was named link, as the match above returns.
  FAIL() << "link not listed";
}

TEST_F(FsReads, RefusalsAndFailures) {
  const manifest::GrantedScopes nowhere{};
  const manifest::GrantedScopes only_sub{{(dir / "sub").generic_string() + "/**"}, {}};
  struct Case {
    Result<Json> result;
    std::string starts_with;
  } cases[] = {
      {fs_read_text_file(path_arg("bin.dat"), kEverywhere), "file is not valid UTF-8 text: "},
      {fs_read_file(path_arg("missing"), kEverywhere), "failed to read "},
      {fs_read_file(path_arg("sub"), kEverywhere), "failed to read "},
      {fs_read_dir(path_arg("text.txt"), kEverywhere), "failed to read directory "},
      {fs_read_file(path_arg("text.txt"), nowhere), "forbidden path: "},
      {fs_read_file(path_arg("text.txt"), only_sub), "forbidden path: "},
      {fs_read_dir(path_arg("sub/.."), only_sub), "forbidden path: "},
      {fs_read_file(Json{{"path", "text.txt"}}, kEverywhere), "path must be absolute: text.txt"},
      {fs_read_file(Json{{"path", ""}}, kEverywhere), "path must be absolute: "},
      {fs_read_file(Json::object(), kEverywhere),
       "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {fs_read_dir(Json{{"path", 5}}, kEverywhere),
       "invalid args `path` for command `read_dir`: invalid type: integer `5`, expected a string"},
      {fs_read_text_file(Json{{"path", nullptr}}, kEverywhere),
       "invalid args `path` for command `read_text_file`: invalid type: null, expected a string"},
  };
  // Only the start of each error is compared, since the rest can hold the temporary path or the
  // system's own wording. rfind with position 0 can match nowhere but at the start.
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.ok()) << c.starts_with;
    EXPECT_EQ(c.result.error().rfind(c.starts_with, 0), 0u) << c.result.error();
  }
}

// What a call left behind: value is the result when ok is true, otherwise the error text.
struct Answer {
  bool handled = false;
  bool ok = false;
  Json value;
};

Answer call(const shell::PluginHandler& h, std::string cmd, std::optional<Json> payload) {
  testing::FakeApp app;
  // Declared before inv so that it is destroyed after it. If the handler leaves the call
  // unanswered, the Responder's destructor runs the sink while inv goes, and the sink writes into
  // this object.
  Answer a;
  shell::Invocation inv{std::move(cmd), std::move(payload),
                        shell::Responder([&](bool ok, shell::JsonText json) { a.ok = ok, a.value = Json::parse(json.text); })};
  a.handled = h(app, inv);
  return a;
}

TEST_F(FsReads, HandlerAnswersTheCompiledInGrantsCommands) {
  auto config = manifest::load_app_config();
  auto grant = manifest::load_grant();
  // Both results are checked before they are dereferenced below. The temporary folder must also
  // lie within the compiled-in grant's scopes for the read through the handler to succeed.
  ASSERT_TRUE(config.ok() && grant.ok());
  auto h = make_plugin_handler(*config, *grant);

  auto v = call(h, "plugin:app|version", Json::object());
  EXPECT_TRUE(v.handled && v.ok);
  EXPECT_EQ(v.value, "3.0.3-alpha.10");
  EXPECT_EQ(call(h, "plugin:app|name", std::nullopt).value, "Nalvo-Flarecrest");

  auto t = call(h, "plugin:fs|read_text_file", path_arg("text.txt"));
  EXPECT_TRUE(t.handled && t.ok) << t.value;
  // A payload of nullopt stands for raw bytes. The command still counts as handled, and its error
  // names the bytes payload instead of a plain missing key.
  auto raw = call(h, "plugin:fs|read_file", std::nullopt);
  EXPECT_TRUE(raw.handled);
  EXPECT_FALSE(raw.ok);
  EXPECT_EQ(raw.value, "invalid args `path` for command `read_file`: command read_file expected a value "
                       "for key path but the IPC call used a bytes payload");

  // False means "not mine", not "refused": the dialog and event names are real commands that the
  // backend answers itself.
  for (auto other : {"plugin:fs|write_text_file", "plugin:dialog|open", "plugin:event|listen", "ping"})
    EXPECT_FALSE(call(h, other, Json::object()).handled) << other;

  auto check = make_grant_check(*grant);
  // An empty text means allowed. The two refusals differ in cause: one is a command outside the
  // grant with the flag true, the other has the flag false.
  EXPECT_EQ(check("plugin:fs|read_dir", "main", true), "");
  EXPECT_EQ(check("plugin:fs|remove", "main", true), "Command plugin:fs|remove not allowed by ACL");
  EXPECT_EQ(check("plugin:app|version", "main", false), "Command plugin:app|version not allowed by ACL");
}

TEST(DialogOpen, OptionsAndAnswers) {
  auto o = parse_dialog_open(Json::parse(R"({"multiple":true,"directory":false,"title":"Pick",
      "filters":[{"name":"Images","extensions":["png","jpg"]}]})"));
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_TRUE(o->multiple);
  ASSERT_EQ(o->filters.size(), 1u);
  EXPECT_EQ(o->filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_EQ(o->title, "Pick");
  // The answer's shape follows the options, not the number of paths: one path is still a list when
  // multiple is set, and a bare string otherwise. Cancelling gives null in both forms.
  EXPECT_EQ(dialog_open_answer(*o, {}), Json(nullptr));
  EXPECT_EQ(dialog_open_answer(*o, {"/a"}), Json::parse(R"(["/a"])"));
  EXPECT_EQ(dialog_open_answer(DialogOpenOptions{}, {"/a"}), Json("/a"));

  auto folder = parse_dialog_open(Json{{"directory", true}});
  ASSERT_TRUE(folder.ok());
  EXPECT_TRUE(folder->directory);
  EXPECT_TRUE(parse_dialog_open(Json::object()).ok());

  // Each text breaks one rule: a wrong type for a flag, for the filter list or for the title, a
  // filter without extensions, and an extension that is not a string.
  for (auto bad : {R"({"multiple":"yes"})", R"({"filters":{}})", R"({"filters":[{"name":"x"}]})",
                   R"({"filters":[{"name":"x","extensions":[1]}]})", R"({"title":3})"})
    EXPECT_FALSE(parse_dialog_open(Json::parse(bad)).ok()) << bad;
}

// What each plug-in command the host answers reads of its arguments, as its
// readers note it: asked with no arguments, or with the ones they need to
// read on. The window's and the app's commands read none.
std::map<std::string, shell::MembersRead> plugin_reads() {
  std::map<std::string, shell::MembersRead> out;
  // The empty entries matter: a shell command of the table that has no entry in this map is
  // reported as not answered by the host.
  for (auto name : {"plugin:app|version", "plugin:app|name", "plugin:window|internal_toggle_maximize"}) out[name] = {};
  for (auto name : {"plugin:fs|read_file", "plugin:fs|read_text_file", "plugin:fs|read_dir"})
    (void)resolve_fs_path(name, Json::object(), kEverywhere, &out[name]);
  (void)parse_dialog_open(Json::object(), &out["plugin:dialog|open"]);
  shell::EventListeners listeners;
  (void)listeners.listen(Json{{"event", "sidecar:token"}}, &out["plugin:event|listen"]);
  (void)listeners.unlisten(Json{{"event", "sidecar:token"}, {"eventId", 1}}, &out["plugin:event|unlisten"]);
  return out;
}

// What differs between the host's plug-in readers and the table's rows of the shell.
std::vector<std::string> differences_from_the_table(const nlohmann::ordered_json& commands,
                                                    const std::map<std::string, shell::MembersRead>& reads) {
  // Faults are gathered instead of stopping at the first, so one run shows every difference.
  std::vector<std::string> faults;
  for (const auto& [name, row] : commands.items()) {
    // Rows answered by someone else are passed over, so the host need not have readers for them.
    if (row.value("by", "") != "shell") continue;
    auto it = reads.find(name);
    if (it == reads.end()) {
      faults.push_back(name + ": the shell's in the table, not answered by the host");
      continue;
    }
    std::vector<std::pair<std::string, std::string>> read;
    for (const auto& m : it->second) read.emplace_back(m.key, m.kind);
    for (auto& f : nalvo::testing::member_differences(name, row.at("members"), read, "the host")) faults.push_back(f);
  }
  // The opposite direction checks names alone, and accepts a name found in a row of any kind.
  // Members were compared above.
  for (const auto& [name, read] : reads)
    if (!commands.contains(name)) faults.push_back(name + ": answered by the host, not in the table");
  return faults;
}

TEST(PluginCommands, HoldToTheCommandTable) {
  const auto& table = nalvo::testing::command_table();
  // Must hold before the lookup below: operator[] on a const JSON object has undefined behaviour
  // for a missing key.
  ASSERT_TRUE(table.contains("commands"));
  const auto faults = differences_from_the_table(table["commands"], plugin_reads());
  EXPECT_TRUE(faults.empty()) << "the plug-in readers and manifest/commands.json differ:"
                              << nalvo::testing::fault_lines(faults);
}

TEST(PluginCommands, TheTableCheckNamesTheCommandAndTheMember) {
  const auto& commands = nalvo::testing::command_table()["commands"];
  // Records afresh for each change, so that one alteration cannot leak into the next expectation.
  auto changed = [&](const std::string& name, auto change) {
    auto reads = plugin_reads();
    change(reads[name]);
    return differences_from_the_table(commands, reads);
  };
  using Faults = std::vector<std::string>;
  // Returns a reference into the recording so the caller can alter the member in place. The key
  // must be one the reader has noted, as the iterator is dereferenced directly.
  auto key = [](shell::MembersRead& r, const std::string& k) -> shell::MemberRead& {
    return *std::find_if(r.begin(), r.end(), [&](const auto& m) { return m.key == k; });
  };
  // One renamed member counts as two faults, the table's member now unread and the new name
  // unknown to the table, with the table's side first.
  EXPECT_EQ(changed("plugin:dialog|open", [&](auto& r) { key(r, "defaultPath").key = "startFolder"; }),
            (Faults{"plugin:dialog|open.defaultPath: in the table (text?), not read by the host",
                    "plugin:dialog|open.startFolder: read by the host as text?, not in the table"}));
  EXPECT_EQ(changed("plugin:event|unlisten", [&](auto& r) { key(r, "eventId").kind = "u32?"; }),
            Faults{"plugin:event|unlisten.eventId: the host reads it as u32?, the table says u32"});
  EXPECT_EQ(changed("plugin:fs|read_dir", [](auto& r) { r.push_back({"recursive", "bool?"}); }),
            Faults{"plugin:fs|read_dir.recursive: read by the host as bool?, not in the table"});
  // The change does nothing because reads[name] has already added an empty entry for the new name,
  // which is the fault wanted.
  EXPECT_EQ(changed("plugin:app|show", [](auto&) {}), Faults{"plugin:app|show: answered by the host, not in the table"});
}

}  // namespace
}  // namespace nalvo::plugins
