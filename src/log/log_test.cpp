#include "log/log.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/eventually.h"
#include "common/testing/read_file.h"
#include "common/testing/temp_dir.h"
#include "platform/env.h"
#include "platform/log_file.h"

namespace nalvo::log {
namespace {

namespace fs = std::filesystem;
using nalvo::platform::set_env;
using nalvo::testing::read_file;

// A home of the test's own, the file log on.
class Log : public ::testing::Test {
 protected:
  nalvo::testing::TempDir temp{std::string("nalvo-log-") +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  fs::path root = temp.path();
  void SetUp() override {
    set_env("HOME", root.string());
    set_env("USERPROFILE", std::nullopt);
    set_env("NALVO_FILE_LOG", std::nullopt);
  }
  void TearDown() override {
    set_env("NALVO_FILE_LOG", std::nullopt);
    platform::close_log_file();
  }
  fs::path file() const { return root / ".nalvo" / "logs" / "app.log"; }
};

TEST_F(Log, LineFormAndFileSwitch) {
  EXPECT_EQ(format_line(1700000000123, Level::Warn, kHostTag, "m x"), "1700000000123 [WARN] [desktop-host] m x\n");
  EXPECT_EQ(format_line(0, Level::Error, kUpdateTag, ""), "0 [ERROR] [desktop-update] \n");
  write(Level::Error, kUpdateTag, "first");
  EXPECT_TRUE(std::regex_match(read_file(file()), std::regex(R"(^[1-9]\d* \[ERROR\] \[desktop-update\] first\n$)")))
      << read_file(file());
  struct Case {
    std::optional<std::string> value;
    bool writes;
  };
  for (auto c : {Case{"0", false}, Case{"00", true}, Case{"false", true}, Case{"", true}, Case{" 0", true},
                 Case{std::nullopt, true}}) {
    fs::remove_all(root / ".nalvo");
    set_env("NALVO_FILE_LOG", c.value);
    write(Level::Info, kHostTag, "hello");
    write(Level::Info, kUpdateTag, "x");
    auto text = read_file(file());
    EXPECT_EQ(text.find("[INFO] [desktop-host] hello\n") != std::string::npos, c.writes) << c.value.value_or("<unset>");
    EXPECT_EQ(text.find("[INFO] [desktop-update] x\n") != std::string::npos, c.writes) << c.value.value_or("<unset>");
    EXPECT_EQ(fs::exists(root / ".nalvo"), c.writes) << "nothing is made when off: " << c.value.value_or("<unset>");
  }
  set_env("NALVO_FILE_LOG", std::nullopt);
  write(Level::Error, kHostTag, "second");
  EXPECT_NE(read_file(file()).find("hello\n"), std::string::npos) << "appended, never truncated";
  EXPECT_NE(read_file(file()).find("second\n"), std::string::npos);
}

// USERPROFILE when HOME is unset; nothing at all without either; an empty
// HOME used as it stands, a path relative to the current folder.
TEST_F(Log, HomeIsHomeElseTheProfile) {
  fs::path profile = root / "profile";
  set_env("HOME", std::nullopt);
  set_env("USERPROFILE", profile.string());
  write(Level::Info, kUpdateTag, "to the profile");
  EXPECT_NE(read_file(profile / ".nalvo" / "logs" / "app.log").find("to the profile"), std::string::npos);
  set_env("USERPROFILE", std::nullopt);
  EXPECT_FALSE(app_log_path());
  write(Level::Info, kUpdateTag, "nowhere");
  set_env("HOME", "");
  EXPECT_EQ(app_log_path(), std::optional<std::string>(platform::is_windows() ? ".nalvo\\logs\\app.log" : ".nalvo/logs/app.log"));
  set_env("HOME", root.string());
}

// A message cannot forge a line: whatever it holds, it is one line of the
// file and one of standard error, its control characters escaped and all
// else as it was.
TEST_F(Log, AMessageStaysOneLine) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"a\nb", "a\\nb"},
      {"1.2.3\r\n1700000000000 [ERROR] [desktop-update] forged", "1.2.3\\r\\n1700000000000 [ERROR] [desktop-update] forged"},
      {"tab\there", "tab\\there"},
      {"\x1b[31mred\x1b[0m", "\\u001b[31mred\\u001b[0m"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"del\x7f", "del\\u007f"},
      {"next\xc2\x85line \xc2\x9b", "next\\u0085line \\u009b"},
      {"sep\xe2\x80\xa8par\xe2\x80\xa9", "sep\\u2028par\\u2029"},
      // Other characters stay, a lone lead byte and backslashes too.
      {"\xc3\xa9\xc2\xa0\xe2\x80\x99\xe4\xb8\xad C:\\new\\table \xc2", "\xc3\xa9\xc2\xa0\xe2\x80\x99\xe4\xb8\xad C:\\new\\table \xc2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(5, Level::Info, kHostTag, c.in), "5 [INFO] [desktop-host] " + c.out + "\n") << c.out;
    ::testing::internal::CaptureStderr();
    print(c.in);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.out + "\n");
  }
  fs::remove(file());
  for (const auto& c : cases) write(Level::Info, kUpdateTag, c.in);
  std::istringstream in(read_file(file()));
  std::size_t n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    ASSERT_LT(n, cases.size()) << line;
    EXPECT_TRUE(line.ends_with("] [desktop-update] " + cases[n].out)) << line;
  }
  EXPECT_EQ(n, cases.size());
}

// The log may hold what others sent the program: it is the user's alone,
// whether this run makes the folders and the file or finds them made wider.
TEST_F(Log, TheFileAndItsFoldersAreTheUsersAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "the profile folder is private by its access list";
#else
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 07777u;
  };
  const mode_t old_mask = ::umask(0);
  write(Level::Info, kHostTag, "fresh");
  write(Level::Info, kUpdateTag, "fresh too");
  EXPECT_EQ(mode(root / ".nalvo"), 0700u);
  EXPECT_EQ(mode(root / ".nalvo" / "logs"), 0700u);
  EXPECT_EQ(mode(file()), 0600u);

  fs::path other = root / "other";
  fs::create_directories(other / ".nalvo" / "logs");
  std::ofstream(other / ".nalvo" / "logs" / "app.log") << "older\n";
  ::chmod((other / ".nalvo").c_str(), 0755);
  ::chmod((other / ".nalvo" / "logs").c_str(), 0775);
  ::chmod((other / ".nalvo" / "logs" / "app.log").c_str(), 0666);
  set_env("HOME", other.string());
  write(Level::Info, kUpdateTag, "into the older file");
  ::umask(old_mask);
  EXPECT_EQ(mode(other / ".nalvo"), 0700u);
  EXPECT_EQ(mode(other / ".nalvo" / "logs"), 0700u);
  EXPECT_EQ(mode(other / ".nalvo" / "logs" / "app.log"), 0600u);
  EXPECT_EQ(read_file(other / ".nalvo" / "logs" / "app.log").rfind("older\n", 0), 0u);
#endif
}

// The file stays open between lines where the system allows; whatever happens
// to the path meanwhile, the next line lands in the file the path names then.
TEST_F(Log, NextLineFollowsThePathWhenTheFileIsRemovedRenamedOrHomeChanges) {
  set_env("HOME", (root / "a").string());
  auto file_a = root / "a" / ".nalvo" / "logs" / "app.log";
  auto file_b = root / "b" / ".nalvo" / "logs" / "app.log";
  write(Level::Info, kHostTag, "one");
  fs::remove(file_a);
  write(Level::Info, kHostTag, "two");
  EXPECT_EQ(read_file(file_a).find("one"), std::string::npos);
  EXPECT_NE(read_file(file_a).find("[INFO] [desktop-host] two\n"), std::string::npos) << "created again";
  fs::rename(file_a, root / "rotated.log");
  write(Level::Info, kHostTag, "three");
  EXPECT_EQ(read_file(root / "rotated.log").find("three"), std::string::npos);
  EXPECT_NE(read_file(file_a).find("three\n"), std::string::npos);
  fs::remove_all(root / "a" / ".nalvo");
  write(Level::Warn, kHostTag, "four");
  EXPECT_NE(read_file(file_a).find("[WARN] [desktop-host] four\n"), std::string::npos) << "folders made again";
  // Another writer replaces the file with its own: lines go to the new one.
  fs::remove(file_a);
  std::ofstream(file_a, std::ios::binary) << "other\n";
  write(Level::Info, kHostTag, "five");
  EXPECT_EQ(read_file(file_a).substr(0, 6), "other\n");
  EXPECT_NE(read_file(file_a).find("five\n"), std::string::npos);
  set_env("HOME", (root / "b").string());
  write(Level::Info, kHostTag, "six");
  EXPECT_EQ(read_file(file_a).find("six"), std::string::npos);
  EXPECT_NE(read_file(file_b).find("six\n"), std::string::npos);
  set_env("NALVO_FILE_LOG", "0");
  write(Level::Info, kHostTag, "seven");
  EXPECT_EQ(read_file(file_b).find("seven"), std::string::npos);
}

// Threads of the host and of the updater log while the file is renamed away
// under them again and again, as a rotation by another program would: every
// line is in one of the files, whole and once, and each thread's lines keep
// their order.
TEST_F(Log, LinesFromManyThreadsSurviveRenamesWholeAndInOrder) {
  const auto logs = root / ".nalvo" / "logs";
  constexpr int kThreads = 4, kLines = 1500;
  const std::string pad(200, 'p');
  // Every hundred lines a writer waits for one more rename, so the renames
  // fall among the lines however fast or slow the machine writes.
  constexpr int kLinesPerRename = 100;
  std::atomic<int> done{0}, renames{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      const char* tag = t % 2 ? kUpdateTag : kHostTag;
      for (int i = 0; i < kLines; ++i) {
        if (i > 0 && i % kLinesPerRename == 0)
          nalvo::testing::eventually([&] { return renames.load() >= i / kLinesPerRename; });
        write(Level::Info, tag, "t" + std::to_string(t) + " n" + std::to_string(i) + " " + pad);
      }
      ++done;
    });
  while (done.load() < kThreads) {
    std::error_code ec;
    fs::rename(logs / "app.log", logs / ("old-" + std::to_string(renames.load()) + ".log"), ec);
    if (!ec) ++renames;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& w : writers) w.join();
  EXPECT_GE(renames.load(), kLines / kLinesPerRename - 1) << "the file was not taken away among the lines";
  std::vector<fs::path> files;  // oldest first
  for (int r = 0; r < renames; ++r) files.push_back(logs / ("old-" + std::to_string(r) + ".log"));
  files.push_back(logs / "app.log");
  std::vector<int> next(kThreads, 0);
  std::size_t total = 0;
  static const std::regex form(R"(^\d+ \[INFO\] \[(desktop-host|desktop-update)\] t(\d+) n(\d+) (p*)$)");
  for (auto& f : files) {
    std::istringstream in(read_file(f));
    for (std::string line; std::getline(in, line);) {
      ++total;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, form)) << line.substr(0, 80);
      int t = std::stoi(m[2].str()), i = std::stoi(m[3].str());
      ASSERT_TRUE(t >= 0 && t < kThreads);
      EXPECT_EQ(m[1].str(), t % 2 ? "desktop-update" : "desktop-host");
      EXPECT_EQ(m[4].str(), pad) << line.substr(0, 80);
      EXPECT_EQ(i, next[t]) << "thread " << t << " in " << f.filename();
      next[t] = i + 1;
    }
  }
  EXPECT_EQ(total, static_cast<std::size_t>(kThreads * kLines));
  EXPECT_GT(renames, 0);
}

}  // namespace
}  // namespace nalvo::log
