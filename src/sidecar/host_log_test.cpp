#include "sidecar/host_log.h"

#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sidecar/log_file.h"
#include "sidecar/test_env.h"

namespace nalvo::sidecar {
namespace {

using nalvo::testing::set_env;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(HostLog, LineFormAndFileSwitch) {
  EXPECT_EQ(format_log_line(1700000000123, "WARN", HOST_LOG_TAG, "m x"), "1700000000123 [WARN] [desktop-host] m x\n");
  auto home = nalvo::testing::temp_dir("log");
  set_env("HOME", home.string());
  auto file = home / ".nalvo" / "logs" / "app.log";
  struct Case {
    std::optional<std::string> value;
    bool writes;
  };
  for (auto c : {Case{"0", false}, Case{"00", true}, Case{"false", true}, Case{"", true}, Case{std::nullopt, true}}) {
    std::filesystem::remove_all(home / ".nalvo");
    set_env("NALVO_FILE_LOG", c.value);
    append_host_file_log("INFO", "hello");
    auto text = read_file(file);
    EXPECT_EQ(text.find("[INFO] [desktop-host] hello\n") != std::string::npos, c.writes) << c.value.value_or("<unset>");
  }
  set_env("NALVO_FILE_LOG", std::nullopt);
  append_host_file_log("ERROR", "second");
  EXPECT_NE(read_file(file).find("hello\n"), std::string::npos) << "appended, never truncated";
  EXPECT_NE(read_file(file).find("second\n"), std::string::npos);
}

// The file stays open between lines where the system allows; whatever happens
// to the path meanwhile, the next line lands in the file the path names then.
TEST(HostLog, NextLineFollowsThePathWhenTheFileIsRemovedRenamedOrHomeChanges) {
  namespace fs = std::filesystem;
  auto root = nalvo::testing::temp_dir("log-path");
  set_env("NALVO_FILE_LOG", std::nullopt);
  set_env("HOME", (root / "a").string());
  auto file_a = root / "a" / ".nalvo" / "logs" / "app.log";
  auto file_b = root / "b" / ".nalvo" / "logs" / "app.log";
  append_host_file_log("INFO", "one");
  fs::remove(file_a);
  append_host_file_log("INFO", "two");
  EXPECT_EQ(read_file(file_a).find("one"), std::string::npos);
  EXPECT_NE(read_file(file_a).find("[INFO] [desktop-host] two\n"), std::string::npos) << "created again";
  fs::rename(file_a, root / "rotated.log");
  append_host_file_log("INFO", "three");
  EXPECT_EQ(read_file(root / "rotated.log").find("three"), std::string::npos);
  EXPECT_NE(read_file(file_a).find("three\n"), std::string::npos);
  fs::remove_all(root / "a" / ".nalvo");
  append_host_file_log("WARN", "four");
  EXPECT_NE(read_file(file_a).find("[WARN] [desktop-host] four\n"), std::string::npos) << "folders made again";
  // Another writer replaces the file with its own: lines go to the new one.
  fs::remove(file_a);
  std::ofstream(file_a, std::ios::binary) << "other\n";
  append_host_file_log("INFO", "five");
  EXPECT_EQ(read_file(file_a).substr(0, 6), "other\n");
  EXPECT_NE(read_file(file_a).find("five\n"), std::string::npos);
  set_env("HOME", (root / "b").string());
  append_host_file_log("INFO", "six");
  EXPECT_EQ(read_file(file_a).find("six"), std::string::npos);
  EXPECT_NE(read_file(file_b).find("six\n"), std::string::npos);
  set_env("NALVO_FILE_LOG", "0");
  append_host_file_log("INFO", "seven");
  EXPECT_EQ(read_file(file_b).find("seven"), std::string::npos);
  set_env("NALVO_FILE_LOG", std::nullopt);
  close_log_file();
  fs::remove_all(root);
}

// Lines gathered for one write still reach standard error at once, keep their
// order, and go to the file the home named when each was logged.
TEST(HostLog, LinesLoggedTogetherKeepTheirOrderAndTheirFile) {
  auto root = nalvo::testing::temp_dir("log-together");
  set_env("NALVO_FILE_LOG", std::nullopt);
  set_env("NALVO_DEBUG", "1");
  set_env("HOME", (root / "a").string());
  std::string err;
  {
    LogLinesTogether outer;
    ::testing::internal::CaptureStderr();
    log_info("g1");
    {
      LogLinesTogether inner;
      log_warn("g2");
    }
    set_env("HOME", (root / "b").string());
    log_error("g3");
    err = ::testing::internal::GetCapturedStderr();
  }
  set_env("NALVO_DEBUG", std::nullopt);
  EXPECT_EQ(err, "g1\ng2\ng3\n");
  auto a = read_file(root / "a" / ".nalvo" / "logs" / "app.log");
  auto g1 = a.find("[INFO] [desktop-host] g1\n"), g2 = a.find("[WARN] [desktop-host] g2\n");
  EXPECT_TRUE(g1 != std::string::npos && g2 != std::string::npos && g1 < g2) << a;
  EXPECT_EQ(a.find("g3"), std::string::npos);
  EXPECT_NE(read_file(root / "b" / ".nalvo" / "logs" / "app.log").find("[ERROR] [desktop-host] g3\n"), std::string::npos);
  close_log_file();
  std::filesystem::remove_all(root);
}

// Threads log while the file is renamed away under them again and again, as
// a rotation by another program would: every line is in one of the files,
// whole and once, and each thread's lines keep their order.
TEST(HostLog, LinesFromManyThreadsSurviveRenamesWholeAndInOrder) {
  namespace fs = std::filesystem;
  auto root = nalvo::testing::temp_dir("log-threads");
  set_env("NALVO_FILE_LOG", std::nullopt);
  set_env("HOME", root.string());
  const auto logs = root / ".nalvo" / "logs";
  constexpr int kThreads = 4, kLines = 1500;
  const std::string pad(200, 'p');
  std::atomic<int> done{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) log_info("t" + std::to_string(t) + " n" + std::to_string(i) + " " + pad);
      ++done;
    });
  int renames = 0;
  while (done.load() < kThreads) {
    std::error_code ec;
    fs::rename(logs / "app.log", logs / ("old-" + std::to_string(renames) + ".log"), ec);
    if (!ec) ++renames;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& w : writers) w.join();
  std::vector<fs::path> files;  // oldest first
  for (int r = 0; r < renames; ++r) files.push_back(logs / ("old-" + std::to_string(r) + ".log"));
  files.push_back(logs / "app.log");
  std::vector<int> next(kThreads, 0);
  std::size_t total = 0;
  for (auto& f : files) {
    std::istringstream in(read_file(f));
    for (std::string line; std::getline(in, line);) {
      ++total;
      auto at = line.find("[INFO] [desktop-host] t");
      ASSERT_NE(at, std::string::npos) << line.substr(0, 80);
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(line.c_str() + at + 22, "t%d n%d", &t, &i), 2) << line.substr(0, 80);
      ASSERT_TRUE(t >= 0 && t < kThreads);
      EXPECT_TRUE(line.ends_with(pad)) << line.substr(0, 80);
      EXPECT_EQ(i, next[t]) << "thread " << t << " in " << f.filename();
      next[t] = i + 1;
    }
  }
  EXPECT_EQ(total, static_cast<std::size_t>(kThreads * kLines));
  EXPECT_GT(renames, 0);
  close_log_file();
  fs::remove_all(root);
}

TEST(HostLog, DebugSwitchAndStandardError) {
  set_env("NALVO_FILE_LOG", "0");
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  for (auto c : {Case{"1", true}, Case{"true", true}, Case{"TrUe", true}, Case{"yes", false}, Case{"2", false},
                 Case{"true ", false}, Case{"", false}, Case{std::nullopt, false}}) {
    set_env("NALVO_DEBUG", c.value);
    EXPECT_EQ(debug_enabled(), c.on) << c.value.value_or("<unset>");
    ::testing::internal::CaptureStderr();
    log_info("info line");
    log_error("error line");
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.on ? "info line\nerror line\n" : "error line\n");
  }
  set_env("NALVO_DEBUG", std::nullopt);
  set_env("NALVO_FILE_LOG", std::nullopt);
}

TEST(HostLog, SecretsAreMaskedInPayloadsAndText) {
  auto masked = mask_secrets(nlohmann::json::parse(
      R"({"apiKey":"sk-1","nested":[{"access_token":"t","Authorization":"Bearer x"}],"password":"p","model":"m",
          "maxTokens":4096,"key":"apiKey","value":"sk-2","client-secret":"s"})"));
  EXPECT_EQ(masked, nlohmann::json::parse(
                        R"({"apiKey":"***","nested":[{"access_token":"***","Authorization":"***"}],"password":"***",
                            "model":"m","maxTokens":4096,"key":"apiKey","value":"***","client-secret":"***"})"));
  auto plain = mask_secrets(nlohmann::json::parse(R"({"key":"theme","value":"dark"})"));
  EXPECT_EQ(plain["value"], "dark");
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto c : {Case{"apiKey=sk-123 here", "apiKey=*** here"},
                 Case{R"(got {"token":"abc","x":1})", R"(got {"token":"***","x":1})"},
                 Case{"Authorization: Bearer abc.def", "Authorization: Bearer ***"},
                 Case{"send Bearer abc now", "send Bearer *** now"},
                 Case{"password : 'hunter2'", "password : '***'"},
                 Case{"no secrets, tokens counted: 5", "no secrets, tokens counted: 5"},
                 Case{"plain text", "plain text"}}) {
    EXPECT_EQ(mask_secrets_text(c.in), c.out) << c.in;
  }
}

// Words in any case and at odd places (right after a letter that could begin
// another word, at the very end, with nothing after the separator); payloads
// whose only secret sits deep in a string, or in "value" beside a secret
// "key"; and a secret that the 1 KiB cut would split, masked before the cut.
TEST(HostLog, MaskingFindsSecretsAtOddPlacesAndBeforeTheCut) {
  struct TextCase {
    const char* in;
    const char* out;
  };
  for (auto c : {TextCase{"ToKeN=abc", "ToKeN=***"}, TextCase{"API-KEY: x y", "API-KEY: *** y"},
                 TextCase{"ttoken=x", "ttoken=***"}, TextCase{"bbearer x", "bbearer ***"},
                 TextCase{"x bearer", "x bearer"}, TextCase{"token=", "token="}, TextCase{"token= ,x", "token= ,x"},
                 TextCase{"Cookie:a=b; c", "Cookie:***; c"},
                 TextCase{"AUTHORIZATION: basic dXNlcg== rest", "AUTHORIZATION: basic *** rest"},
                 TextCase{"secretKey='s3' ok", "secretKey='***' ok"},
                 TextCase{"passwd=\xc3\xa9t\xc3\xa9 fin", "passwd=*** fin"}, TextCase{"tokenize it", "tokenize it"},
                 TextCase{"apikey", "apikey"}})
    EXPECT_EQ(mask_secrets_text(c.in), c.out) << c.in;
  struct PayloadCase {
    std::string in;
    std::string out;
  };
  const std::string pad1000(1000, 'x'), pad1015(1015, 'x'), secret(40, 'S');
  for (const auto& c : std::vector<PayloadCase>{
           {R"({"n":1,"text":"the token count"})", R"({"n":1,"text":"the token count"})"},
           {R"({"a":[{"b":"x Authorization: Bearer abc"}],"c":2})", R"({"a":[{"b":"x Authorization: Bearer ***"}],"c":2})"},
           {R"({"key":"apiKey","value":5})", R"({"key":"apiKey","value":"***"})"},
           {R"({"key":"Token","value":[1]})", R"({"key":"Token","value":"***"})"},
           {R"({"key":"token","value":null})", R"({"key":"token","value":null})"},
           // Over 1 KiB as sent, under it masked: shown whole.
           {R"({"t":")" + pad1000 + " token=" + secret + R"("})", R"({"t":")" + pad1000 + R"( token=***"})"},
           // Cut inside the word: the length noted is the payload's own.
           {R"({"t":")" + pad1015 + " token=" + secret + R"("})",
            R"({"t":")" + pad1015 + " to... (cut, 1070 bytes in all)"},
       }) {
    auto shown = payload_for_log(nlohmann::json::parse(c.in));
    EXPECT_EQ(shown, c.out) << c.in.substr(0, 80);
    EXPECT_EQ(shown.find("SSS"), std::string::npos);
  }
}

TEST(HostLog, KillPidReportsOnlyWhatHappened) {
  ::testing::internal::CaptureStderr();
  kill_pid(0x7ffffff0u);  // no such process
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Failed to kill PID 2147483632: ", 0), 0u) << err;
}

}  // namespace
}  // namespace nalvo::sidecar
