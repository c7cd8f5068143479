#include "sidecar/host_log.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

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

TEST(HostLog, KillPidReportsOnlyWhatHappened) {
  ::testing::internal::CaptureStderr();
  kill_pid(0x7ffffff0u);  // no such process
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Failed to kill PID 2147483632: ", 0), 0u) << err;
}

}  // namespace
}  // namespace nalvo::sidecar
