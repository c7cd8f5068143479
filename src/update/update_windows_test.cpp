// The hand-over under Wine: fake curl.exe and powershell.exe beside this
// program record what reaches them; the installers were signed for the test
// run by tests/fixtures/windows/sign-installers.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/testing/captured_stderr.h"
#include "common/testing/eventually.h"
#include "common/testing/read_file.h"
#include "common/testing/temp_dir.h"
#include "platform/env.h"
#include "platform/process.h"
#include "update/fetch.h"
#include "update/handover.h"
#include "update/metadata.h"
#include "platform/update_sys.h"

namespace nalvo::update {
namespace sys = platform::update_sys;
namespace {

namespace fs = std::filesystem;
using nalvo::platform::set_env;
using nalvo::testing::read_file;

// The recorded runs of a fake: each run's arguments.
std::vector<std::vector<std::string>> runs(const fs::path& log) {
  std::vector<std::vector<std::string>> out(1);
  std::istringstream in(read_file(log));
  std::string line;
  while (std::getline(in, line)) {
    if (line == "--end--")
      out.emplace_back();
    else
      out.back().push_back(line);
  }
  out.pop_back();
  return out;
}

// The helper runs on alone: wait for it to have written its record.
std::vector<std::vector<std::string>> wait_runs(const fs::path& log, std::size_t n) {
  nalvo::testing::eventually([&] { return runs(log).size() >= n; });
  Sleep(100);
  return runs(log);
}

std::string value_after(const std::vector<std::string>& args, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return args[i + 1];
  return "<none>";
}

class Handover : public ::testing::Test {
 protected:
  std::optional<nalvo::testing::TempDir> temp;
  fs::path exe_dir, signing, root, home, tmp, ps_log, curl_log, curl_root;
  int exits = 0;
  std::function<void()> request_exit = [this] { ++exits; };

  void SetUp() override {
    exe_dir = sys::to_path(platform::current_executable_path().value()).parent_path();
    signing = exe_dir / "signing";
    // The system's folder, before the tests point TMP and TEMP elsewhere.
    static const fs::path system_tmp = fs::temp_directory_path();
    temp.emplace(system_tmp,
                 std::string("nalvo update test ") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    root = temp->path();
    home = root / "home";
    tmp = root / "tmp";
    curl_root = root / "served";
    for (auto& d : {home, tmp, curl_root}) fs::create_directories(d);
    ps_log = root / "powershell.log";
    curl_log = root / "curl.log";
    set_env("HOME", home.string());
    set_env("TMP", tmp.string());
    set_env("TEMP", tmp.string());
    set_env("NALVO_FAKE_PS_LOG", ps_log.string());
    set_env("NALVO_FAKE_CURL_LOG", curl_log.string());
    set_env("NALVO_FAKE_CURL_ROOT", curl_root.string());
    // A local metadata file: the page's absolute paths are taken as they are.
    set_env("NALVO_UPDATE_METADATA_URL", (root / "meta.json").string());
    update_settings().start_helper = nullptr;
    ASSERT_TRUE(fs::exists(signing / "good.exe")) << "run the update_signing_setup test first";
  }
  void TearDown() override {
    update_settings().start_helper = nullptr;
    temp.reset();
  }

  // A copy of a signed test installer in a folder whose name has blanks, an
  // ampersand and quotes of the shell.
  std::string installer(const std::string& which) {
    fs::path dir = root / "Program & 'Files' (x86) $env";
    fs::create_directories(dir);
    fs::copy_file(signing / which, dir / ("My Setup " + which), fs::copy_options::overwrite_existing);
    return (dir / ("My Setup " + which)).string();
  }

  std::string log() { return read_file(home / ".nalvo" / "logs" / "app.log"); }

  // For the tests of what must not start: every start of the helper goes
  // through the hook, so an empty count proves none started, with no wait.
  int helpers_started = 0;
  void count_helper_starts() {
    update_settings().start_helper = [this](const std::string&, const std::vector<std::string>&) -> Status {
      ++helpers_started;
      return {};
    };
  }
};

TEST_F(Handover, ASignedInstallerReachesPowershellAsSeparateArguments) {
  std::string inst = installer("good.exe");
  nalvo::testing::CapturedStderr capture;
  auto s = install_update_and_restart(inst, request_exit);
  std::string err = capture.text();
  ASSERT_TRUE(s.ok()) << s.error() << "\n" << err;
  EXPECT_EQ(exits, 1);
  auto r = wait_runs(ps_log, 1);
  ASSERT_EQ(r.size(), 1u);
  const auto& a = r[0];
  std::string script = value_after(a, "-File");
  std::string pid = std::to_string(GetCurrentProcessId());
  EXPECT_EQ(a, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-ExecutionPolicy",
                                         "Bypass", "-File", script, "-InstallerPath", inst, "-AppPath",
                                         platform::current_executable_path().value(), "-LogPath",
                                         (home / ".nalvo" / "logs" / "app.log").string(), "-WaitPid", pid}));
  EXPECT_EQ(sys::to_path(script).parent_path(), tmp);
  EXPECT_TRUE(std::regex_match(sys::to_path(script).filename().string(),
                               std::regex("nalvo-update-helper-" + pid + "-[0-9a-f]{32}\\.ps1")))
      << script;
  EXPECT_EQ(read_file(ps_log.string() + ".ps1"), relaunch_script());
  EXPECT_EQ(relaunch_script().find(inst), std::string::npos);
  EXPECT_NE(log().find("install target dir writable=true path=" + exe_dir.string()), std::string::npos) << log();
  EXPECT_NE(log().find("install_exe_and_restart launched installer+relaunch helper, exiting app"), std::string::npos);
}

TEST_F(Handover, NothingStartsFromAnInstallerThatIsNotOurs) {
  count_helper_starts();
  for (auto [which, why] : std::vector<std::pair<std::string, std::string>>{
           {"unsigned.exe", "it is not signed"},
           {"tampered.exe", "its content does not match its signature"},
           {"other-publisher.exe", "it is signed by \"Someone Else\", not by \"" NALVO_UPDATE_PUBLISHER_TEXT "\""}}) {
    std::string inst = installer(which);
    nalvo::testing::CapturedStderr capture;
    auto s = install_update_and_restart(inst, request_exit);
    std::string err = capture.text();
    ASSERT_FALSE(s.ok()) << which;
    EXPECT_EQ(s.error(), "installer signature check failed: " + why + ": " + inst) << which;
    EXPECT_EQ(err, s.error() + "\n");
    EXPECT_NE(log().find("[ERROR] [desktop-update] " + s.error()), std::string::npos);
  }
  EXPECT_EQ(helpers_started, 0);
  EXPECT_FALSE(fs::exists(ps_log));
  EXPECT_EQ(exits, 0);
  // No script was even written.
  for (auto& e : fs::directory_iterator(tmp)) EXPECT_EQ(e.path().extension(), ".tmp") << e.path();
}

// Signed for our publisher, but under a root this machine does not trust. The
// signing step added only the other root to the prefix's trusted roots.
TEST_F(Handover, AnUntrustedRootIsRefused) {
  count_helper_starts();
  std::string inst = installer("untrusted.exe");
  nalvo::testing::CapturedStderr capture;
  auto s = install_update_and_restart(inst, request_exit);
  capture.text();
  EXPECT_EQ(s.ok() ? "ok" : s.error(),
            "installer signature check failed: its signature does not chain to a trusted root: " + inst);
  EXPECT_EQ(helpers_started, 0);
  EXPECT_FALSE(fs::exists(ps_log));
  EXPECT_EQ(exits, 0);
}

TEST_F(Handover, WriteProbeAndElevationFallbacks) {
  std::string inst = installer("good.exe");
  // A leftover probe file of our name: the folder counts as not writable.
  fs::path planted = exe_dir / ("~nalvo_perm_test_" + std::to_string(GetCurrentProcessId()) + ".tmp");
  { std::ofstream(planted) << "left over"; }
  auto s = install_update_and_restart(inst, request_exit);
  fs::remove(planted);
  ASSERT_TRUE(s.ok()) << s.error();
  auto r = wait_runs(ps_log, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].back(), "-Elevate");
  EXPECT_NE(log().find("install target dir writable=false"), std::string::npos);

  // The first start fails without elevation: once more, elevated.
  std::vector<std::vector<std::string>> starts;
  int failures = 1;
  update_settings().start_helper = [&](const std::string& program, const std::vector<std::string>& args) -> Status {
    EXPECT_EQ(program, "powershell.exe");
    starts.push_back(args);
    if (failures-- > 0) return make_error("no such program");
    return {};
  };
  nalvo::testing::CapturedStderr capture;
  s = install_update_and_restart(inst, request_exit);
  std::string err = capture.text();
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(starts[0].back(), "-Elevate");
  EXPECT_EQ(starts[1].back(), "-Elevate");
  EXPECT_EQ(err,
            "silent relaunch helper failed without elevation: launch installer relaunch helper failed: no such program, "
            "retry elevated\n");
  EXPECT_EQ(exits, 2);

  // Already elevated (folder not writable): a failed start is not retried.
  starts.clear();
  failures = 5;
  { std::ofstream(planted) << "left over"; }
  s = install_update_and_restart(inst, request_exit);
  fs::remove(planted);
  EXPECT_EQ(s.error(), "launch installer relaunch helper failed: no such program");
  EXPECT_EQ(starts.size(), 1u);
  EXPECT_EQ(exits, 2);
}

TEST_F(Handover, FromTheMetadataThroughCurl) {
  set_env("NALVO_UPDATE_METADATA_URL", "https://updates.example/u/meta.json");
  std::ofstream(curl_root / "meta-win.json") << R"({"version":"2","artifacts":[{"relativePath":"../dl/setup.exe"}]})";
  fs::copy_file(signing / "good.exe", curl_root / "setup.exe");
  auto s = install_update_and_restart(std::nullopt, request_exit);
  ASSERT_TRUE(s.ok()) << s.error();
  auto c = runs(curl_log);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].front(), "-q");
  EXPECT_EQ(c[0].at(1), "--globoff");
  EXPECT_EQ(c[1].at(1), "--globoff");
  EXPECT_EQ(value_after(c[0], "--url"), "https://updates.example/u/meta-win.json");
  EXPECT_EQ(value_after(c[0], "--proto"), "=https");
  // curl follows no redirect itself: the updater holds each to the address rule.
  for (const auto& run : c)
    for (const char* follows : {"-L", "--location", "-fL", "-fsSL"})
      EXPECT_EQ(std::find(run.begin(), run.end(), follows), run.end()) << follows;
  EXPECT_EQ(c[1].front(), "-q");
  EXPECT_EQ(value_after(c[1], "--url"), "https://updates.example/dl/setup.exe");
  EXPECT_EQ(value_after(c[1], "--max-time"), std::to_string(update_settings().download_limit_seconds));
  std::string target = value_after(c[1], "-o");
  EXPECT_EQ(sys::to_path(target).parent_path(), tmp);
  auto ps = wait_runs(ps_log, 1);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(value_after(ps[0], "-InstallerPath"), target);

  // A remote document naming a plain-http or file installer is refused, and nothing is fetched for it.
  for (std::string ref : {"http://cdn.example/setup.exe", "file://C:/setup.exe", "\\\\server\\share\\setup.exe", ""}) {
    fs::remove(curl_log);
    std::ofstream(curl_root / "meta-win.json", std::ios::trunc)
        << nlohmann::json{{"version", "2"}, {"artifacts", {{{"relativePath", ref}}}}}.dump();
    nalvo::testing::CapturedStderr capture;
    s = install_update_and_restart(std::nullopt, request_exit);
    capture.text();
    EXPECT_FALSE(s.ok()) << ref;
    EXPECT_EQ(runs(curl_log).size(), 1u) << ref;
  }
  EXPECT_EQ(runs(ps_log).size(), 1u);
  EXPECT_EQ(exits, 1);
}

// The page shows what the check reported and hands its artifactPath back: a
// reference a remote document named is still judged by that document's rules.
TEST_F(Handover, AReferenceFromARemoteDocumentKeepsItsRulesThroughThePage) {
  count_helper_starts();
  set_env("NALVO_UPDATE_METADATA_URL", "https://updates.example/u/meta.json");
  // Signed and ours: only the origin rule can keep it from being installed.
  const std::string local = installer("good.exe");
  struct Case {
    std::string named, page_sends;
  } cases[] = {
      {"file://" + local, "file://" + local},
      {"\xC2\xA0" "file://" + local + "\t", "file://" + local},  // the page trims
      {"file://\\\\server\\share\\setup.exe", "file://\\\\server\\share\\setup.exe"},
      {"//other.example/setup.exe", "//other.example/setup.exe"},
  };
  for (const auto& c : cases) {
    fs::remove(curl_log);
    std::ofstream(curl_root / "meta-win.json", std::ios::trunc)
        << nlohmann::json{{"version", "2"}, {"artifacts", {{{"relativePath", c.named}}}}}.dump();
    nalvo::testing::CapturedStderr capture;
    auto p = check_for_update();
    ASSERT_TRUE(p) << c.named;
    EXPECT_EQ(p->artifact_path, c.named);
    auto s = install_update_and_restart(c.page_sends, request_exit);
    std::string err = capture.text();
    ASSERT_FALSE(s.ok()) << c.page_sends;
    EXPECT_EQ(s.error().rfind("installer reference ", 0), 0u) << s.error();
    EXPECT_EQ(runs(curl_log).size(), 1u) << c.page_sends;  // the check's fetch only
  }
  EXPECT_EQ(helpers_started, 0);
  EXPECT_FALSE(fs::exists(ps_log));
  EXPECT_EQ(exits, 0);

  // A relative reference handed back resolves against the document, as it would have from it.
  update_settings().start_helper = nullptr;  // the real helper from here
  fs::copy_file(signing / "good.exe", curl_root / "setup.exe");
  std::ofstream(curl_root / "meta-win.json", std::ios::trunc) << R"({"version":"2","artifacts":[{"relativePath":"../dl/setup.exe"}]})";
  ASSERT_TRUE(check_for_update());
  fs::remove(curl_log);
  auto s = install_update_and_restart("../dl/setup.exe", request_exit);
  ASSERT_TRUE(s.ok()) << s.error();
  auto c = runs(curl_log);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(value_after(c[0], "--url"), "https://updates.example/dl/setup.exe");
  EXPECT_EQ(wait_runs(ps_log, 1).size(), 1u);
  EXPECT_EQ(exits, 1);
}

TEST_F(Handover, InstallerKindAndPresence) {
  count_helper_starts();
  nalvo::testing::CapturedStderr capture;
  fs::create_directories(root / "folder.exe");
  struct Case {
    std::string ref, error;
  } cases[] = {
      {(root / "setup.msi").string(), "unsupported artifact format: msi (supported: .dmg/.exe)"},
      {(root / "setup").string(), "unsupported artifact format:  (supported: .dmg/.exe)"},
      {(root / "SETUP.DMG").string(), "real local upgrade is only implemented for macOS in current build"},
      {(root / "missing.EXE").string(), "installer does not exist: " + (root / "missing.EXE").string()},
      {(root / "folder.exe").string(), "installer is not a regular file: " + (root / "folder.exe").string()},
      {"   ", "fetch metadata failed from " + (root / "meta-win.json").string() + ": only https addresses are fetched"},
      // The page's reference is trimmed of Unicode white space too.
      {"\u00A0\u3000", "fetch metadata failed from " + (root / "meta-win.json").string() + ": only https addresses are fetched"},
      {"\u00A0" + (root / "setup.msi").string() + "\u2003", "unsupported artifact format: msi (supported: .dmg/.exe)"},
  };
  for (const auto& c : cases) {
    auto s = install_update_and_restart(c.ref, request_exit);
    EXPECT_EQ(s.ok() ? "ok" : s.error(), c.error) << c.ref;
  }
  capture.text();
  EXPECT_EQ(helpers_started, 0);
  EXPECT_FALSE(fs::exists(ps_log));
  EXPECT_EQ(exits, 0);
}

}  // namespace
}  // namespace nalvo::update
