#include "cua_actions/windows/app_index.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"
#include "cua_actions/windows/actions.h"
#include "cua_actions/windows/recording_desktop.h"
#include "cua_actions/windows/text.h"

namespace nalvo::cua_actions::windows {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;

std::vector<std::string> names(const std::vector<WinAppEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(ShortcutScan, TakesLnkFilesInAnyCaseFromAllSubfolders) {
  nalvo::testing::TempDir t{"nalvo-apps"};
  t.write("Foo.LNK", "x");
  t.write("sub/deeper/Bar.lnk", "x");
  t.write(".lnk", "x");
  t.write("Foo.lnk2", "x");
  t.write("notes.txt", "x");
  auto entries = win_scan_lnk_dir(t.path().string());
  ASSERT_TRUE(entries) << entries.error();
  auto n = names(*entries);
  std::sort(n.begin(), n.end());
  EXPECT_EQ(n, (Lines{"Bar", "Foo"}));
  for (const auto& e : *entries) {
    EXPECT_TRUE(e.exe.empty());
    EXPECT_TRUE(fs::exists(fs::path(e.lnk_path))) << e.lnk_path;
  }
  EXPECT_FALSE(win_scan_lnk_dir((t.path() / "missing").string()));
#ifndef _WIN32
  // A folder link back into the tree is not followed around forever.
  fs::create_directory_symlink(t.path(), t.path() / "sub" / "loop");
  auto again = win_scan_lnk_dir(t.path().string());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 2u);
#endif
}

TEST(AppIndexBuild, OrderExclusionsAndDuplicates) {
  nalvo::testing::TempDir t{"nalvo-apps"};
  const std::string programs = "\\Microsoft\\Windows\\Start Menu\\Programs";
  // The folders are named the way the Windows paths spell them; on Linux a
  // backslash is an ordinary character of one folder name.
  const fs::path all = t.path() / ("pd" + programs), user = t.path() / ("ad" + programs);
  for (const char* f : {"Zeta.lnk", "Uninstall Foo.lnk", "Foo Setup.lnk", "Shared.lnk", "NOTEPAD.lnk"})
    t.write(fs::relative(all, t.path()) / f, "x");
  for (const char* f : {"shared.lnk", "Mine.lnk", "App License.lnk"}) t.write(fs::relative(user, t.path()) / f, "x");
  RecordingDesktop d;
  d.environment = {{"ProgramData", (t.path() / "pd").string()}, {"APPDATA", (t.path() / "ad").string()},
                   {"SystemRoot", "W:"}};
  d.existing_files = {"W:\\System32\\notepad.exe", "W:\\System32\\cmd.exe"};
  auto index = build_app_index(d);
  auto n = names(index);
  // All users' shortcuts first (listing order is the file system's), then the
  // user's, then the system programs that exist; Calculator always.
  ASSERT_EQ(n.size(), 6u);
  std::vector<std::string> first3(n.begin(), n.begin() + 3);
  std::sort(first3.begin(), first3.end());
  EXPECT_EQ(first3, (Lines{"NOTEPAD", "Shared", "Zeta"}));
  EXPECT_EQ((Lines(n.begin() + 3, n.end())), (Lines{"Mine", "Command Prompt", "Calculator"}));
  EXPECT_EQ(index.back(), (WinAppEntry{"Calculator", "", "calc.exe"}));
}

TEST(AppChoice, ExactThenShortestPartial) {
  const std::vector<WinAppEntry> index = {
      {"Visual Studio Code", "a.lnk", ""}, {"Code", "b.lnk", ""}, {"Coder", "c.lnk", ""},
      {"Alpha", "", ""}, {"Alphb", "", ""}, {"\xC3\x89" "diteur", "e.lnk", ""}};
  EXPECT_EQ(choose_app_entry(index, "cod")->name, "Code");
  EXPECT_EQ(choose_app_entry(index, "CODER")->name, "Coder");
  EXPECT_EQ(choose_app_entry(index, "alp")->name, "Alpha");
  EXPECT_EQ(choose_app_entry(index, "\xC3\xA9" "dit")->name, "\xC3\x89" "diteur");
  EXPECT_FALSE(choose_app_entry(index, "zzz"));
}

TEST(AppChoice, MatchesLetterCaseBeyondTheCommonScripts) {
  // Upper-case names from scripts that a short hand table would miss; the
  // request in lower case finds each exactly.
  struct Case {
    const char* name;
    const char* request;
  } cases[] = {
      {"\xC7\x84" "ungla", "\xC7\x86" "ungla"},            // Latin Extended-B: DZ with caron
      {"\xC6\x87" "olor", "\xC6\x88" "olor"},               // Latin Extended-B: C with hook
      {"\xE1\xBA\xA0" "nh", "\xE1\xBA\xA1" "nh"},           // Latin Extended Additional: A with dot below
      {"\xE1\x82\xA0\xE1\x82\xA1", "\xE2\xB4\x80\xE2\xB4\x81"},  // Georgian Asomtavruli
      {"\xD0\x81\xD0\x96", "\xD1\x91\xD0\xB6"},             // Cyrillic
      {"\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF"},             // Greek
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},             // Deseret, beyond the 16-bit range
  };
  for (const auto& c : cases) {
    const std::vector<WinAppEntry> index = {{"Other", "o.lnk", ""}, {c.name, "x.lnk", ""}};
    auto e = choose_app_entry(index, c.request);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->name, c.name);
    EXPECT_EQ(to_lower_utf8(c.name), c.request);
  }
}

WindowInfo window(std::uint64_t h, const char* title, bool visible = true, std::uint32_t ex = 0) {
  return {h, visible, title, ex};
}

TEST(OpenApp, BringsAnOpenWindowForward) {
  RecordingDesktop d;
  AppIndex index;
  d.windows = {window(1, "hidden notepad", false), window(2, "tool notepad", true, 0x80), window(3, ""),
               window(4, "Untitled - Notepad"), window(5, "Other")};
  d.window_pids = {{4, 4242}, {5, 55}};
  EXPECT_EQ(dispatch(d, index, "open_app", Json{{"app_name", "notepad"}}).dump(),
            R"({"data":{"app_name":"notepad","pid":4242},"ok":true})");
  EXPECT_EQ(d.log, (Lines{"restore 4", "pause 50", "foreground 4"}));
  d.log.clear();
  // The empty name matches the topmost titled window.
  EXPECT_EQ(dispatch(d, index, "open_app", Json{{"app_name", ""}})["data"]["pid"], 4242);
}

TEST(OpenApp, StartsThroughTheShellNeverACommandInterpreter) {
  nalvo::testing::TempDir t{"nalvo-apps"};
  t.write(std::string("pd\\Microsoft\\Windows\\Start Menu\\Programs") + "/Code.lnk", "x");
  RecordingDesktop d;
  d.environment = {{"ProgramData", (t.path() / "pd").string()}, {"SystemRoot", "W:"}};
  d.existing_files = {"W:\\System32\\notepad.exe"};
  AppIndex index;
  const std::string lnk = index.get(d).front().lnk_path;

  // A shortcut that starts and shows its window.
  d.on_shell_open = [&](const std::string& f) {
    if (f == lnk) d.windows = {window(9, "main.cpp - Code")};
    return f == lnk;
  };
  d.window_pids = {{9, 99}};
  EXPECT_EQ(dispatch(d, index, "open_app", Json{{"app_name", "cod"}}).dump(),
            R"({"data":{"app_name":"Code","pid":99},"ok":true})");
  EXPECT_EQ(d.log, (Lines{"shell_open " + lnk, "pause 1500", "restore 9", "pause 50", "foreground 9"}));

  // A system program: shortcut means skipped, its exe opened.
  d.log.clear();
  d.windows.clear();
  d.on_shell_open = [](const std::string& f) { return f == "notepad.exe"; };
  EXPECT_EQ(dispatch(d, index, "open_app", Json{{"app_name", "Notepad"}}).dump(),
            R"({"data":{"app_name":"Notepad"},"ok":true})");
  EXPECT_EQ(d.log, (Lines{"shell_open notepad.exe", "pause 1500"}));

  // Unknown, with command syntax in it: handed to the shell whole, once.
  d.log.clear();
  d.on_shell_open = [](const std::string&) { return false; };
  const std::string evil = "foo\" & del C:\\x & \"";
  EXPECT_EQ(dispatch(d, index, "open_app", Json{{"app_name", evil}}).dump(),
            Json({{"data", {{"app_name", evil}}}, {"ok", true}}).dump());
  EXPECT_EQ(d.log, (Lines{"shell_open " + evil, "pause 1500"}));

  // An entry that fails by every means: lnk, then its name, then the request.
  d.log.clear();
  EXPECT_EQ(dispatch(d, index, "open_app", Json{{"app_name", "code"}})["data"], Json({{"app_name", "code"}}));
  EXPECT_EQ(d.log, (Lines{"shell_open " + lnk, "shell_open Code", "shell_open code", "pause 1500"}));
}

}  // namespace
}  // namespace nalvo::cua_actions::windows
