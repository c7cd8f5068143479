/*
 * Checks the search orders, candidate lists and failure texts of the engine launch without
 * starting a process. FakeSystem supplies a LaunchEnv backed by a set of file names, a map of
 * variables and a fixed lookup result, and its spawn records each request and then fails. Tests
 * change those fields and call the search functions directly, or run SidecarManager::start against
 * a FakeApp that collects the emitted events.
 */
#include "sidecar/launch.h"

#include <set>

#include <gtest/gtest.h>

#include "shell/fake_app.h"
#include "platform/env.h"

namespace nalvo::sidecar {
namespace {

using Json = nlohmann::json;

// The callbacks made by env() capture `this`, so the object must outlive the LaunchEnv. In return,
// later changes to files, vars, where and program show through an environment made earlier.
struct FakeSystem {
  std::set<std::string> files;
  std::map<std::string, std::string> vars;
  std::optional<std::string> where;
  std::vector<std::string> spawned;
  std::optional<std::string> program;  // none: the platform's usual path

  LaunchEnv env(bool windows) {
    LaunchEnv e;
    e.windows = windows;
    e.program_path = [this, windows]() -> std::optional<std::string> {
      if (program) return program;
      return windows ? "C:\\App\\bin\\prog.exe" : "/opt/app/bin/prog";
    };
    e.resource_dir = []() -> std::optional<std::string> { return std::nullopt; };
    e.current_dir = [windows]() -> std::optional<std::string> { return windows ? "D:\\work\\cwd" : "/work/cwd"; };
    e.env = [this](const std::string& n) -> std::optional<std::string> {
      auto it = vars.find(n);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    // Compares exact text, so the expected separators and a leading "./" must match what the
    // search builds.
    e.exists = [this](const std::string& p) { return files.count(p) > 0; };
    e.where_node = [this] { return where; };
    // Failing each time makes start walk the whole candidate list, and naming the program in the
    // error lets a test check the order from the text.
    e.spawn = [this](const platform::SpawnOptions& o) -> Result<std::unique_ptr<platform::Process>> {
      spawned.push_back(o.program + " " + o.args.at(0));
      return make_error("cannot run " + o.program);
    };
    return e;
  }
};

TEST(Launch, ScriptCandidatesInOrderAndTheFallback) {
  FakeSystem sys;
  auto env = sys.env(false);
  EXPECT_EQ(find_engine_script(env), "/opt/app/bin/_up_/sidecar/nalvo-engine.js") << "nothing found: candidate 2";
  // Listed from the lowest priority to the highest. Files accumulate, so each new one must beat
  // all those already present. The "./" entries come from the missing resource folder.
  const char* order[] = {"/work/sidecar/nalvo-engine.js", "/work/cwd/sidecar/nalvo-engine.js",
                         "./_up_/sidecar/nalvo-engine.js", "./sidecar/nalvo-engine.js",
                         "/opt/app/Resources/_up_/sidecar/nalvo-engine.js", "/opt/app/Resources/sidecar/nalvo-engine.js",
                         "/opt/app/bin/_up_/sidecar/nalvo-engine.js", "/opt/app/bin/sidecar/nalvo-engine.js"};
  for (auto p : order) {
    sys.files.insert(p);
    EXPECT_EQ(find_engine_script(env), p);  // each earlier candidate wins over those added before
  }
  FakeSystem w;
  EXPECT_EQ(find_engine_script(w.env(true)), "C:\\App\\bin\\_up_\\sidecar\\nalvo-engine.js");
  // The input is C:\a "b"; the backslash and both quotes each gain a backslash, inside an outer
  // pair of quotes.
  EXPECT_EQ(debug_form("C:\\a \"b\""), "\"C:\\\\a \\\"b\\\"\"");
}

// With no files, start gives up before the spawn loop, so nothing is recorded as spawned. The path
// in the message has doubled backslashes from debug_form, which a C++ literal writes as four.
TEST(Launch, NotFoundEmitsBothDebugEventsAndNamesCandidateTwo) {
  nalvo::platform::set_env("NALVO_FILE_LOG", "0");
  FakeSystem sys;
  SidecarManager m(sys.env(true));
  testing::FakeApp app;
  auto s = m.start(app);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "Sidecar engine not found at \"C:\\\\App\\\\bin\\\\_up_\\\\sidecar\\\\nalvo-engine.js\". Ensure "
            "bundle.resources includes ../sidecar/nalvo-engine.js");
  auto es = app.events_named("sidecar:debug");
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0].payload, (Json{{"message", "Sidecar engine path: \"C:\\\\App\\\\bin\\\\_up_\\\\sidecar\\\\nalvo-engine.js\""},
                                 {"source", HOST_DEBUG_SOURCE}}));
  EXPECT_EQ(es[1].payload, (Json{{"message", "Engine file exists: false"}, {"source", HOST_DEBUG_SOURCE}}));
  EXPECT_TRUE(sys.spawned.empty());
  EXPECT_FALSE(m.child_pid());
}

// Eight candidates: two beside the engine, the empty NODE_BINARY, the "node.exe" that
// find_node_binary falls back to, "node", "node.exe", and one each for ProgramFiles and
// LOCALAPPDATA. ProgramFiles(x86) is unset and adds none.
TEST(Launch, NodeCandidatesAndTheSpawnFailureText) {
  nalvo::platform::set_env("NALVO_FILE_LOG", "0");
  FakeSystem sys;
  sys.files.insert("C:\\App\\bin\\sidecar\\nalvo-engine.js");
  sys.vars = {{"NODE_BINARY", ""}, {"ProgramFiles", "C:\\PF"}, {"LOCALAPPDATA", "C:\\L"}};
  SidecarManager m(sys.env(true));
  testing::FakeApp app;
  auto s = m.start(app);
  ASSERT_FALSE(s.ok());
  const std::string e = "C:\\App\\bin\\sidecar\\nalvo-engine.js";
  EXPECT_EQ(s.error(),
            "Failed to spawn sidecar with any node binary. Tried: "
            "C:\\App\\bin\\sidecar\\node -> cannot run C:\\App\\bin\\sidecar\\node; "
            "C:\\App\\bin\\sidecar\\node.exe -> cannot run C:\\App\\bin\\sidecar\\node.exe; "
            " -> cannot run ; "
            "node.exe -> cannot run node.exe; node -> cannot run node; node.exe -> cannot run node.exe; "
            "C:\\PF\\nodejs\\node.exe -> cannot run C:\\PF\\nodejs\\node.exe; "
            "C:\\L\\Programs\\nodejs\\node.exe -> cannot run C:\\L\\Programs\\nodejs\\node.exe");
  ASSERT_EQ(sys.spawned.size(), 8u);
  EXPECT_EQ(sys.spawned[0], "C:\\App\\bin\\sidecar\\node " + e) << "the one argument is the engine path";
  EXPECT_EQ(app.events_named("sidecar:debug").at(1).payload["message"], "Engine file exists: true");
}

// Byte E9 followed by a slash is not valid UTF-8, so it turns into the three bytes EF BF BD of
// U+FFFD in both candidates.
TEST(Launch, CandidatesBesideAnEngineInAFolderThatIsNotUtf8AreText) {
  nalvo::platform::set_env("NALVO_FILE_LOG", "0");
  FakeSystem sys;
  sys.program = "/opt/caf\xE9/bin/prog";  // a Latin-1 folder name
  sys.files.insert("/opt/caf\xE9/bin/sidecar/nalvo-engine.js");
  auto c = node_candidates(sys.env(false), "/opt/caf\xE9/bin/sidecar/nalvo-engine.js");
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c[0], "/opt/caf\xEF\xBF\xBD/bin/sidecar/node");
  EXPECT_EQ(c[1], "/opt/caf\xEF\xBF\xBD/bin/sidecar/node.exe");
}

// Some literals are split after a hex escape because a following C, d or e would be read as more
// hex digits. The lone byte 94 is invalid UTF-8 and becomes U+FFFD.
TEST(Launch, FirstLineOfWhere) {
  struct Case {
    std::string out;
    std::optional<std::string> first;
  } cases[] = {
      {"C:\\a\\node.exe\r\nC:\\b\\node.exe\r\n", "C:\\a\\node.exe"},
      {"C:\\a\\node.exe", "C:\\a\\node.exe"},
      {" \t\xC2\xA0" "C:\\a\\node.exe\xE3\x80\x80\r\n", "C:\\a\\node.exe"},  // NBSP, ideographic space
      {"C:\\Programme\\N\x94" "de\\node.exe\r\n", "C:\\Programme\\N\xEF\xBF\xBD" "de\\node.exe"},  // an OEM code page
      {"\r\nC:\\b\\node.exe\r\n", std::nullopt},  // only the first line counts
      {" \xE2\x80\x83\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_line_of_where(c.out), c.first) << c.out;
}

TEST(Launch, FindNodeBinaryOrder) {
  FakeSystem sys;
  // Made once; the changes to `sys` below reach it through the captured pointer.
  auto env = sys.env(true);
  EXPECT_EQ(find_node_binary(env), "node.exe");
  sys.vars = {{"USERPROFILE", "C:\\U"}, {"APPDATA", "C:\\A"}};
  // Both files exist, and the APPDATA entry wins because it comes before the scoop one.
  sys.files = {"C:\\U\\scoop\\apps\\nodejs\\current\\node.exe", "C:\\A\\nvm\\current\\node.exe"};
  EXPECT_EQ(find_node_binary(env), "C:\\A\\nvm\\current\\node.exe");
  sys.files.insert("C:\\U\\.volta\\bin\\node.exe");
  // The nvm entry precedes .volta, so it has to go for the .volta one to be found.
  sys.files.erase("C:\\A\\nvm\\current\\node.exe");
  EXPECT_EQ(find_node_binary(env), "C:\\U\\.volta\\bin\\node.exe") << "USERPROFILE stands in for HOME";
  sys.vars.clear();
  sys.files = {"\\.volta\\bin\\node.exe"};
  EXPECT_EQ(find_node_binary(env), "\\.volta\\bin\\node.exe") << "no home folder: the current drive";
  // The .volta file is still present, which shows that the lookup result beats the fixed places.
  sys.where = "C:\\Program Files\\nodejs\\node.exe";
  EXPECT_EQ(find_node_binary(env), "C:\\Program Files\\nodejs\\node.exe");
}

}  // namespace
}  // namespace nalvo::sidecar
