#include "sidecar/host_log.h"

#include <vector>

#include <gtest/gtest.h>

#include "log/log.h"
#include "platform/log_file.h"
#include "common/testing/read_file.h"
#include "common/testing/temp_dir.h"
#include "platform/env.h"

namespace nalvo::sidecar {
namespace {

using nalvo::platform::set_env;
using nalvo::testing::read_file;

// Lines gathered for one write still reach standard error at once, keep their
// order, and go to the file the home named when each was logged.
TEST(HostLog, LinesLoggedTogetherKeepTheirOrderAndTheirFile) {
  nalvo::testing::TempDir temp("nalvo-log-together");
  const auto& root = temp.path();
  set_env("NALVO_FILE_LOG", std::nullopt);
  set_env("NALVO_DEBUG", "1");
  set_env("HOME", (root / "a").string());
  std::string err;
  {
    log::LinesTogether outer;
    ::testing::internal::CaptureStderr();
    log_info("g1");
    {
      log::LinesTogether inner;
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
  platform::close_log_file();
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
    EXPECT_EQ(log::debug_enabled(), c.on) << c.value.value_or("<unset>");
    ::testing::internal::CaptureStderr();
    log_info("info line");
    log_error("error line");
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.on ? "info line\nerror line\n" : "error line\n");
  }
  set_env("NALVO_DEBUG", std::nullopt);
  set_env("NALVO_FILE_LOG", std::nullopt);
}

// Payloads whose only secret sits deep in a string, or in "value" beside a
// secret "key"; and a secret that the 1 KiB cut would split, masked before
// the cut.
TEST(HostLog, PayloadsAreMaskedBeforeTheCut) {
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
           {R"({"echo":"{\"key\":\"apiKey\",\"value\":\")" + secret + R"(\"}"})",
            R"({"echo":"{\"key\":\"apiKey\",\"value\":\"***\"}"})"},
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
