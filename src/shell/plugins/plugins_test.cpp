#include "shell/plugins/plugins.h"

#include "common/testing/temp_dir.h"
#include "shell/fake_app.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace nalvo::plugins {
namespace {
namespace fs = std::filesystem;

const manifest::GrantedScopes kEverywhere{{"**"}, {}};

class FsReads : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "sub");
    temp.write("text.txt", "h\xC3\xA9llo\n");
    temp.write("bin.dat", std::string("\x00\xFF\x7F", 3));
    temp.write("empty.txt", "");
  }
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
  EXPECT_EQ(*bytes, Json::parse("[0,255,127]"));

  // Paths are normalised before use.
  EXPECT_TRUE(fs_read_file(path_arg("sub/../bin.dat"), kEverywhere).ok());

  auto list = fs_read_dir(path_arg(""), kEverywhere);
  ASSERT_TRUE(list.ok()) << list.error();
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
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  auto list = fs_read_dir(path_arg(""), kEverywhere);
  ASSERT_TRUE(list.ok());
  for (const Json& e : *list)
    if (e["name"] == "link") {
      EXPECT_EQ(e["isSymlink"], true);
      EXPECT_EQ(e["isDirectory"], false);
      return;
    }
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
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.ok()) << c.starts_with;
    EXPECT_EQ(c.result.error().rfind(c.starts_with, 0), 0u) << c.result.error();
  }
}

struct Answer {
  bool handled = false;
  bool ok = false;
  Json value;
};

Answer call(const shell::PluginHandler& h, std::string cmd, std::optional<Json> payload) {
  testing::FakeApp app;
  Answer a;
  shell::Invocation inv{std::move(cmd), std::move(payload),
                        shell::Responder([&](bool ok, shell::JsonText json) { a.ok = ok, a.value = Json::parse(json.text); })};
  a.handled = h(app, inv);
  return a;
}

TEST_F(FsReads, HandlerAnswersTheCompiledInGrantsCommands) {
  auto config = manifest::load_app_config();
  auto grant = manifest::load_grant();
  ASSERT_TRUE(config.ok() && grant.ok());
  auto h = make_plugin_handler(*config, *grant);

  auto v = call(h, "plugin:app|version", Json::object());
  EXPECT_TRUE(v.handled && v.ok);
  EXPECT_EQ(v.value, "3.0.3-alpha.10");
  EXPECT_EQ(call(h, "plugin:app|name", std::nullopt).value, "Nalvo-Flarecrest");

  auto t = call(h, "plugin:fs|read_text_file", path_arg("text.txt"));
  EXPECT_TRUE(t.handled && t.ok) << t.value;
  auto raw = call(h, "plugin:fs|read_file", std::nullopt);
  EXPECT_TRUE(raw.handled);
  EXPECT_FALSE(raw.ok);
  EXPECT_EQ(raw.value, "invalid args `path` for command `read_file`: command read_file expected a value "
                       "for key path but the IPC call used a bytes payload");

  for (auto other : {"plugin:fs|write_text_file", "plugin:dialog|open", "plugin:event|listen", "ping"})
    EXPECT_FALSE(call(h, other, Json::object()).handled) << other;

  auto check = make_grant_check(*grant);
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
  EXPECT_EQ(dialog_open_answer(*o, {}), Json(nullptr));
  EXPECT_EQ(dialog_open_answer(*o, {"/a"}), Json::parse(R"(["/a"])"));
  EXPECT_EQ(dialog_open_answer(DialogOpenOptions{}, {"/a"}), Json("/a"));

  auto folder = parse_dialog_open(Json{{"directory", true}});
  ASSERT_TRUE(folder.ok());
  EXPECT_TRUE(folder->directory);
  EXPECT_TRUE(parse_dialog_open(Json::object()).ok());

  for (auto bad : {R"({"multiple":"yes"})", R"({"filters":{}})", R"({"filters":[{"name":"x"}]})",
                   R"({"filters":[{"name":"x","extensions":[1]}]})", R"({"title":3})"})
    EXPECT_FALSE(parse_dialog_open(Json::parse(bad)).ok()) << bad;
}

}  // namespace
}  // namespace nalvo::plugins
