// "test_api" over a stand-in curl (tests/fixtures/fake_curl.cpp, built beside
// this test): curl's exit codes and outputs, and what it is given.
#include <gtest/gtest.h>

#include <cstdlib>

#include "accounts/api_check.h"
#include "accounts/test_home.h"
#include "accounts/text.h"
#include "common/testing/read_file.h"
#include "platform/process.h"

namespace nalvo::accounts {
namespace {

using Json = nlohmann::json;

// The bytes as they stand: the stand-in reads them back through its C
// runtime, in which the Windows variables are in the system's code page.
void set_env(const char* k, const std::string& v) {
#ifdef _WIN32
  // An empty value removes the variable here, while setenv below leaves it defined but empty.
  _putenv_s(k, v.c_str());
#else
  // The 1 overwrites, so a second plays() replaces what the first one set.
  setenv(k, v.c_str(), 1);
#endif
}

// Cuts this test's own path after its last slash or backslash and appends the name, with ".exe" if
// the test has it: /b/my_test gives /b/fake_curl. If the path is unknown the bare name remains,
// which is then looked up in PATH.
std::string beside_me(const std::string& name) {
  auto self = platform::current_executable_path();
  if (!self.ok()) return name;
  std::string dir = self.value().substr(0, self.value().find_last_of("/\\") + 1);
  return dir + name + (self.value().ends_with(".exe") ? ".exe" : "");
}

struct FakeCurl {
  testing::TestHome dir;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string record = dir.path() + "/record";
  ApiTestEnv env{beside_me("fake_curl")};
  void plays(const std::string& out, const std::string& err, int code, long long times = 1,
             const std::string& tail = "") {
    // All six are set on each call, so no output or exit code of an earlier row carries over.
    set_env("FAKE_CURL_OUT", out);
    set_env("FAKE_CURL_OUT_TIMES", std::to_string(times));
    set_env("FAKE_CURL_TAIL", tail);
    set_env("FAKE_CURL_ERR", err);
    set_env("FAKE_CURL_CODE", std::to_string(code));
    set_env("FAKE_CURL_RECORD", record);
  }
  std::string file(const std::string& path) { return nalvo::testing::read_file(path); }
};

TEST(ApiTestFakeCurl, ExitCodesAndOutputs) {
  FakeCurl curl;
  struct Row {
    std::string out, err;
    int code;
    std::string expect;
  };
  // Status 000 means that no HTTP answer came, so curl's own error text decides. Text without a
  // known failure passes unchanged, blank output gives the general sentence, and a reply without
  // the marker leaves the status empty, hence "API error :".
  for (const auto& row : std::vector<Row>{
           {"", "curl: (6) Could not resolve host: nowhere", 6, "API server not found. Please check your Base URL in Settings."},
           {"\n__STATUS__:000", "curl: (7) Failed to connect to 127.0.0.1 port 9", 7,
            "Cannot connect to API server. Please check your network and Base URL in Settings."},
           {"", "curl: (7) Connection refused", 7,
            "Cannot connect to API server. Please check your network and Base URL in Settings."},
           {"\n__STATUS__:000", "curl: (28) Operation timed out after 15001 milliseconds", 28,
            "Request timed out. Please try again."},
           {"  ", "", 2, "API test failed"},
           {"", "curl: (35) weird TLS thing", 35, "curl: (35) weird TLS thing"},
           {"no marker at all", "", 0, "API error : no marker at all"},
       }) {
    curl.plays(row.out, row.err, row.code);
    auto r = test_api({{"apiKey", "sk-secret"}, {"baseUrl", "https://api.example"}}, curl.env);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), row.expect);
  }
}

TEST(ApiTestFakeCurl, ArgumentsAndTheKeyOnStandardInput) {
  FakeCurl curl;
  curl.plays("{\"choices\":[]}\n__STATUS__:200", "", 0);
  // The blanks around the key and the slash after v1 must go, and a null model must select the
  // default name.
  auto r = test_api({{"apiKey", " sk-secret "}, {"baseUrl", "https://api.example/v1/"}, {"model", nullptr}}, curl.env);
  ASSERT_TRUE(r.ok()) << r.error();
  // Json keeps its keys sorted, so the dump can be compared as text.
  EXPECT_EQ(r.value().dump(), R"({"message":"OK","model":"nalvo-brain","ok":true,"requestId":""})");
  std::string args = curl.file(curl.record);
  // The record holds one argument a line. curl heeds -q only as its first argument, so the
  // position is checked too.
  EXPECT_EQ(args.rfind("-q\n", 0), 0u) << args;
  EXPECT_NE(args.find("--url\nhttps://api.example/v1/chat/completions\n"), std::string::npos) << args;
  // "@-" makes curl read header lines from standard input, which is how the key gets in.
  EXPECT_NE(args.find("-H\n@-\n"), std::string::npos);
  EXPECT_NE(args.find("-m\n15\n"), std::string::npos);
  EXPECT_NE(args.find("\n--globoff\n"), std::string::npos) << args;
  EXPECT_NE(args.find("\n--max-filesize\n1048576\n"), std::string::npos) << args;
  EXPECT_EQ(args.find("sk-secret"), std::string::npos);
  EXPECT_EQ(args.find("-L\n"), std::string::npos);
  EXPECT_EQ(curl.file(curl.record + ".stdin"), "Authorization: Bearer sk-secret\n");
}

// A reply that never ends is cut off and curl ended; a long one that does end
// reaches the page only as a short text.
TEST(ApiTestFakeCurl, LargeRepliesAreCutOff) {
  FakeCurl curl;
  const Json args = {{"apiKey", "k"}, {"baseUrl", "https://api.example"}};
  // 4096 bytes times 2^30 is 2^42: the test can end only if the reader stops early.
  curl.plays(std::string(4096, 'x'), "", 0, 1LL << 30, "\n__STATUS__:200");  // 4 TiB
  auto flood = test_api(args, curl.env);
  ASSERT_FALSE(flood.ok());
  EXPECT_EQ(flood.error(), "Invalid API response: the reply is larger than 1048576 bytes");

  // 500 KB of two-byte characters under an unknown status.
  curl.plays("\xC3\xA9", "", 0, 250000, "\n__STATUS__:418");
  // 250000 times 2 bytes is 500000, below the cap of 1048576, so the reply is accepted and only
  // its text is shortened.
  auto long_body = test_api(args, curl.env);
  ASSERT_FALSE(long_body.ok());
  const std::string& e = long_body.error();
  EXPECT_EQ(e.rfind("API error 418: \xC3\xA9\xC3\xA9", 0), 0u) << e.substr(0, 40);
  // At most 400 bytes of text and the 3-byte ellipsis. The prefix takes 15, which leaves an odd
  // 385 for two-byte characters, so a cut by bytes alone would split one; the UTF-8 check below
  // guards that.
  EXPECT_LE(e.size(), 404u);
  EXPECT_EQ(e.substr(e.size() - 3), "\xE2\x80\xA6");
  EXPECT_TRUE(is_valid_utf8(e));
  // Short texts are left whole.
  curl.plays("teapot", "", 0, 1, "\n__STATUS__:418");
  EXPECT_EQ(test_api(args, curl.env).error(), "API error 418: teapot");
}

TEST(ApiTestFakeCurl, MissingCurl) {
  // No program has this name, so the start itself fails; only the prefix is compared because the
  // system's reason follows it.
  auto missing = test_api({{"apiKey", "k"}, {"baseUrl", "https://x"}}, {beside_me("no_such_curl")});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("Failed to run curl: ", 0), 0u) << missing.error();
}

}  // namespace
}  // namespace nalvo::accounts
