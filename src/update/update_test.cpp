// The updater against a real HTTP server on 127.0.0.1 and the real curl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "log/log.h"
#include "common/web_address.h"
#include "common/testing/captured_stderr.h"
#include "common/testing/eventually.h"
#include "common/testing/recording_proxy.h"
#include "common/testing/read_file.h"
#include "common/testing/temp_dir.h"
#include "platform/env.h"
#include "update/commands.h"
#include "update/fetch.h"
#include "update/installer.h"
#include "update/metadata.h"
#include "update/test_server.h"
#include "service_addresses.h"

namespace nalvo::update {
namespace {

namespace fs = std::filesystem;
using nalvo::platform::set_env;
using nalvo::testing::read_file;
using testing::Route;
using testing::TestServer;

// A message as the log shows it, its line breaks escaped.
std::string one_line(const std::string& message) {
  std::string out;
  log::append_one_line(out, message);
  return out;
}

// A home and a temporary folder of the test's own, the file log on.
class Updater : public ::testing::Test {
 protected:
  nalvo::testing::TempDir temp{std::string("nalvo-update-test-") +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  fs::path root = temp.path(), home, tmp;
  void SetUp() override {
    home = root / "home";
    tmp = root / "tmp";
    fs::create_directories(home);
    fs::create_directories(tmp);
    set_env("HOME", home.string());
    set_env("USERPROFILE", std::nullopt);
    set_env("NALVO_FILE_LOG", std::nullopt);
    set_env("TMPDIR", tmp.string());
    // Limits only a hang reaches; the tests of the limits set their own.
    update_settings().fetch_limit_seconds = 60;
    update_settings().download_limit_seconds = 60;
  }
  void TearDown() override {
    set_env("NALVO_UPDATE_METADATA_URL", std::nullopt);
    set_env("TMPDIR", std::nullopt);
  }
  fs::path log_file() const { return home / ".nalvo" / "logs" / "app.log"; }
  std::string log() const { return read_file(log_file()); }
  // The log's messages with their levels, time stamps checked and dropped;
  // each is one line of the file (one_line).
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    std::istringstream in(log());
    std::string line;
    static const std::regex form(R"(^\d+ \[(INFO|ERROR)\] \[desktop-update\] (.*)$)");
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_match(line, m, form))
        out.push_back(m[1].str() + " " + m[2].str());
      else
        out.push_back("MALFORMED " + line);  // a message never goes on over lines
    }
    return out;
  }
};

TEST_F(Updater, MetadataLocationIsRewrittenToTheWindowsDocument) {
  for (auto [in, out] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {" https://h/u/update-meta-mac.json ", "https://h/u/update-meta-win.json"},
           {"https://h/u/update-meta-win.json", "https://h/u/update-meta-win.json"},
           {"https://h/meta.json", "https://h/meta-win.json"},
           {"https://h/latest", "https://h/latest-win"},
           {"https://h/meta.JSON", "https://h/meta.JSON-win"},
           {"https://h/meta.json?x=1", "https://h/meta.json?x=1-win"},
           {"  \t ", ""},
           {"\u00A0https://h/meta.json\u3000\u2003", "https://h/meta-win.json"},  // Unicode white space too
       }) {
    set_env("NALVO_UPDATE_METADATA_URL", in);
    EXPECT_EQ(update_metadata_url(), out) << in.value_or("<unset>");
  }
  set_env("NALVO_UPDATE_METADATA_URL", std::nullopt);
  std::string def = update_metadata_url();
  EXPECT_EQ(def.rfind("https://", 0), 0u);
  std::string path = "/nalvo-app/desktop/update-meta-win.json";
  EXPECT_TRUE(def.size() > path.size() && def.substr(def.size() - path.size()) == path) << def;
}

// The placeholder address of this build is never fetched: the check answers
// null at once and leaves one note in the log, none on the terminal.
TEST_F(Updater, PlaceholderMetadataAddressIsOnlyLogged) {
  if (!services::kUpdateMetadataIsPlaceholder) GTEST_SKIP() << "this build names a real metadata address";
  set_env("NALVO_UPDATE_METADATA_URL", std::nullopt);
  nalvo::testing::CapturedStderr capture;
  auto answer = check_for_update();
  std::string err = capture.text();
  EXPECT_FALSE(answer.has_value());
  EXPECT_EQ(err, "");
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u) << log();
  EXPECT_EQ(lines[1], "INFO check_for_update skipped: this build's metadata address is a placeholder");
}

// Document in, the reader's verdict out: the error's beginning, or "" for a document it accepts.
TEST(MetadataReader, StrictRulesTable) {
  std::string deep(128, '[');
  deep += std::string(128, ']');
  std::string deep_ok = "{\"x\":" + std::string(126, '[') + std::string(126, ']') + "}";
  struct Case {
    std::string doc;
    std::string error;
  } cases[] = {
      {R"({"version":"1"})", ""},
      {"\xEF\xBB\xBF{\"version\":\"1\"}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \r\n\t", "EOF while parsing a value"},
      {R"({"version":"1"} x)", "trailing characters at line 1 column 17"},
      {R"({"version":"1",})", "trailing comma"},
      {R"({"version":"1"} // c)", "trailing characters"},
      {R"({"version":"1","releaseVersion":"2"})", "duplicate field `releaseVersion`"},
      {R"({"notes":"a","notes":"b"})", "duplicate field `notes`"},
      {R"({"other":1,"other":[{"deep":true}],"version":"1"})", ""},
      {R"({"releaseVersion":null})", "invalid type: null, expected a string"},
      {R"({"notes":5})", "invalid type: integer `5`, expected a string"},
      {R"({"Version":5,"version":"1"})", ""},
      {"5", "invalid type: integer `5`, expected struct LocalReleaseMetadata"},
      {R"("x")", "invalid type: string \"x\", expected struct LocalReleaseMetadata"},
      {R"({"buildVersion":42.0})", "buildVersion must be a positive integer at line 1 column 20"},
      {R"({"buildVersion":-1})", "buildVersion must be a positive integer"},
      {R"({"buildVersion":1e3})", "buildVersion must be a positive integer"},
      {R"({"buildVersion":18446744073709551616})", "buildVersion must be a positive integer"},
      {R"({"buildVersion":18446744073709551615})", ""},
      {R"({"buildVersion":"1 2"})", "buildVersion string must be an integer"},
      {R"({"buildVersion":"-3"})", "buildVersion string must be an integer"},
      {R"({"buildVersion":""})", "buildVersion string must be an integer"},
      {R"({"buildVersion":true})", "buildVersion unsupported type: true"},
      {R"({"buildVersion":[1]})", "buildVersion unsupported type: [1]"},
      {R"({"artifacts":null})", "invalid type: null, expected a sequence"},
      {R"({"artifacts":[5]})", "invalid type: integer `5`, expected struct LocalReleaseArtifact"},
      {R"({"artifacts":[["a"]]})", "invalid length 1, expected struct LocalReleaseArtifact with 2 elements"},
      {R"({"artifacts":[["a","b","c"]]})", "invalid length 3"},
      {R"({"artifacts":[{"fileName":1}]})", "invalid type: integer `1`, expected a string"},
      {R"({"artifacts":[{"fileName":"a","fileName":"b"}]})", "duplicate field `fileName`"},
      {R"(["1",2,"3","","","","","",[],"tenth"])", "invalid length 10"},
      {R"({"notes":"\ud800"})", "unexpected end of hex escape"},
      {R"({"notes":"\udc00"})", "lone leading surrogate"},
      {"{\"notes\":\"a\tb\"}", "control character"},
      {deep, "recursion limit exceeded at line 1 column 128"},
      {deep_ok, ""},
  };
  for (const auto& c : cases) {
    auto r = read_release_metadata(c.doc);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.doc.substr(0, 80) << " -> " << (r.ok() ? "" : r.error());
    } else {
      ASSERT_FALSE(r.ok()) << c.doc.substr(0, 80);
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.doc.substr(0, 80) << " -> " << r.error();
      EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    }
  }
  auto pos = read_release_metadata(R"(["1.0", "+7", "1.1", "", "rn", "", "", "2024", [["a.exe", null]]])");
  ASSERT_TRUE(pos.ok()) << pos.error();
  EXPECT_EQ(pos->build_version, 7u);
  EXPECT_EQ(pos->release_notes, "rn");
  ASSERT_EQ(pos->artifacts.size(), 1u);
  EXPECT_EQ(pos->artifacts[0].relative_path, std::optional<std::string>("a.exe"));
  EXPECT_FALSE(pos->artifacts[0].file_name);
}

// Through the server and curl: each document becomes its payload or null.
TEST_F(Updater, CheckForUpdateTable) {
  TestServer server;
  set_env("NALVO_UPDATE_METADATA_URL", server.url("/u/meta.json"));
  struct Case {
    std::string doc;
    std::string payload;  // compact JSON, or "null"
  } cases[] = {
      {R"({"version":"2.1.0"})",
       R"({"version":"2.1.0","notes":"该版本暂无详细更新说明。","baseVersion":"2.1.0","buildVersion":0,"publishedAt":"","artifactPath":null})"},
      {R"({"releaseVersion":"  ","baseVersion":" 1.4.0 ","buildVersion":" +42 ","notes":"  ","content":" c ","publishedAt":" p ","artifacts":[{"relativePath":"","fileName":"f.exe"},{"relativePath":"second.exe"}]})",
       R"({"version":"1.4.0","notes":"c","baseVersion":"1.4.0","buildVersion":42,"publishedAt":"p","artifactPath":""})"},
      {R"({"releaseVersion":"3","buildVersion":null,"artifacts":[{"fileName":" f.exe "}],"extra":{"any":[1,2]}})",
       R"({"version":"3","notes":"该版本暂无详细更新说明。","baseVersion":"3","buildVersion":0,"publishedAt":"","artifactPath":" f.exe "})"},
      // Unicode white space is trimmed too: NBSP, ideographic and em spaces, line separator.
      {"{\"releaseVersion\":\"\u00A01.5.0\u3000\",\"buildVersion\":\"\u2003+7\u00A0\",\"notes\":\"\u00A0\u3000\","
       "\"releaseNotes\":\"\u2028rn\u205F\",\"publishedAt\":\"\u1680p\u0085\"}",
       R"({"version":"1.5.0","notes":"rn","baseVersion":"1.5.0","buildVersion":7,"publishedAt":"p","artifactPath":null})"},
      {"{\"version\":\"\u3000\",\"baseVersion\":\"\u00A0\"}", "null"},
      {R"({"version":"1","releaseVersion":"2"})", "null"},
      {R"({"releaseVersion":null})", "null"},
      {R"({"baseVersion":" ","notes":"n"})", "null"},
      {"\xEF\xBB\xBF{\"version\":\"1\"}", "null"},
      {"", "null"},
      {R"({"version":"1"}{"version":"2"})", "null"},
  };
  for (const auto& c : cases) {
    server.set("/u/meta-win.json", {Route::Mode::Answer, 200, c.doc});
    fs::remove(log_file());
    nalvo::testing::CapturedStderr capture;
    auto p = check_for_update();
    std::string err = capture.text();
    EXPECT_EQ(p ? to_json(*p).dump() : "null", c.payload) << c.doc;
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 4u) << c.doc;
    EXPECT_EQ(lines[0], "INFO check_for_update metadata_url=" + server.url("/u/meta-win.json"));
    EXPECT_EQ(lines[2], "INFO fetch_remote_text success: " + server.url("/u/meta-win.json"));
    if (p) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(lines[3], "INFO check_for_update found version=" + p->version + " buildVersion=" +
                              std::to_string(p->build_version) + " artifactPath=" + p->artifact_path.value_or(""));
    } else {
      EXPECT_EQ(err.rfind("[update] check_for_update parse failed: ", 0), 0u) << err;
      EXPECT_EQ(lines[3], "ERROR " + err.substr(err.find('\n') + 1, err.size() - err.find('\n') - 2));
    }
  }
}

TEST_F(Updater, CheckFailuresGoToStandardErrorAndTheLog) {
  TestServer server;
  set_env("NALVO_UPDATE_METADATA_URL", server.url("/missing.json"));
  const std::string addr = server.url("/missing-win.json");

  nalvo::testing::CapturedStderr capture;
  EXPECT_FALSE(check_for_update());
  std::string err = capture.text();
  std::string fetch = "fetch metadata failed from " + addr + ": curl: (22) The requested URL returned error: 404";
  EXPECT_EQ(err, fetch + "\n[update] check_for_update fetch failed: " + fetch + "\ncheck_for_update fetch failed: " +
                     fetch + "\n");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"INFO check_for_update metadata_url=" + addr,
                                                    "INFO fetch_remote_text start: " + addr, "ERROR " + fetch,
                                                    "ERROR check_for_update fetch failed: " + fetch}));

  // A reader failure, not valid UTF-8, a document too large, one nested too deep.
  set_env("NALVO_UPDATE_METADATA_URL", server.url("/m.json"));
  struct Case {
    std::string body;
    std::string error;
    Route::Mode mode = Route::Mode::Answer;
  } cases[] = {
      {R"({"version":"1","version":"2"})", "check_for_update parse failed: duplicate field `releaseVersion` at line 1 column 28"},
      {"{\"version\":\"\xC3\x28\"}", "check_for_update fetch failed: metadata is not valid utf8: invalid utf-8 sequence of 1 bytes from index 12"},
      {std::string(2 << 20, ' '), "check_for_update fetch failed: fetch metadata failed from " + server.url("/m-win.json") +
                                      ": curl: (63) Maximum file size exceeded"},
      {std::string(2 << 20, ' '), "check_for_update fetch failed: fetch metadata failed from " + server.url("/m-win.json") +
                                      ": the document is larger than 1048576 bytes", Route::Mode::Unsized},
      {std::string(100000, '[') + std::string(100000, ']'), "check_for_update parse failed: recursion limit exceeded at line 1 column 128"},
      {R"({"version":"  "})", "check_for_update parse failed: version is empty"},
  };
  for (const auto& c : cases) {
    fs::remove(log_file());
    server.set("/m-win.json", {c.mode, 200, c.body});
    nalvo::testing::CapturedStderr capture;
    EXPECT_FALSE(check_for_update());
    std::string e = capture.text();
    EXPECT_NE(e.find("[update] " + c.error + "\n" + c.error + "\n"), std::string::npos) << e.substr(0, 300);
    auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR " + c.error);
  }
}

TEST_F(Updater, PlainHttpIsFetchedOnlyFromThisMachine) {
  set_env("NALVO_UPDATE_METADATA_URL", "http://example.invalid/m.json");
  nalvo::testing::CapturedStderr capture;
  EXPECT_FALSE(check_for_update());
  std::string err = capture.text();
  EXPECT_NE(err.find("check_for_update fetch failed: fetch metadata failed from http://example.invalid/m-win.json: "
                     "only https addresses are fetched\n"),
            std::string::npos)
      << err;
  // The arguments curl gets: -q comes first in run_curl; the target's limits and protocols here.
  EXPECT_EQ(curl_target_args("https://h/x", 7),
            (std::vector<std::string>{"--max-time", "7", "--retry-max-time", "7", "--proto", "=https"}));
  EXPECT_EQ(curl_target_args("http://127.0.0.1:5/x", 7)[5], "=http,https");
  EXPECT_EQ(curl_target_args("http://127.0.0.2.evil.example/x", 7)[5], "=https");
  EXPECT_FALSE(is_fetchable_address("http://127.0.0.1.evil.example/x"));
  EXPECT_FALSE(is_fetchable_address("https://127.0.0.1.evil.example/x"));  // not a host we can read safely
  EXPECT_TRUE(is_fetchable_address("HTTPS://Host.example/x"));
  EXPECT_FALSE(is_fetchable_address("https:///x"));
}

// A certificate for 127.0.0.1 and localhost, made by openssl for the test
// alone and trusted by the curl it starts.
struct LocalCertificate {
  testing::Tls files;
  explicit LocalCertificate(const fs::path& dir) {
    files = {(dir / "cert.pem").string(), (dir / "key.pem").string()};
    std::string made = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost"
                       " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                       files.key + "' -out '" + files.certificate + "' 2>/dev/null";
    if (std::system(made.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    set_env("CURL_CA_BUNDLE", files.certificate);
  }
  ~LocalCertificate() { set_env("CURL_CA_BUNDLE", std::nullopt); }
};

// Every redirect is asked for only when its target passes the rule the first
// address passed, and never from https down to plain http; a redirect to
// another https host (a download service's CDN) is followed.
TEST_F(Updater, RedirectsAreHeldToTheAddressRuleAtEveryHop) {
  LocalCertificate certificate(root);
  TestServer plain, tls(certificate.files);
  const std::string doc = R"({"version":"7"})";
  plain.set("/doc", {Route::Mode::Answer, 200, doc});
  tls.set("/doc", {Route::Mode::Answer, 200, doc});
  plain.redirect("/relative", 302, "/doc");
  tls.redirect("/to-localhost", 301, tls.url("/doc", "localhost"));
  tls.redirect("/kept", 307, tls.url("/doc"));
  tls.redirect("/down", 302, plain.url("/doc"));
  plain.redirect("/away", 302, "http://nalvo-update.invalid/doc");
  plain.redirect("/file", 302, "file:///etc/passwd");
  for (int i = 0; i < kMaxRedirects + 1; ++i)
    plain.redirect("/r" + std::to_string(i), 302, "/r" + std::to_string(i + 1));
  plain.set("/r" + std::to_string(kMaxRedirects + 1), {Route::Mode::Answer, 200, doc});

  struct Case {
    std::string address;
    std::string error;  // "" for the document
  } cases[] = {
      {plain.url("/relative"), ""},
      {tls.url("/to-localhost"), ""},
      {tls.url("/kept"), ""},
      {plain.url("/r1"), ""},  // as many redirects as are followed
      {tls.url("/down"), "the redirect to " + plain.url("/doc") + " was refused: it leaves https for plain http"},
      {plain.url("/away"), "the redirect to http://nalvo-update.invalid/doc was refused: only https addresses are fetched"},
      {plain.url("/file"), "the redirect to file:///etc/passwd was refused: not a valid address"},
      {plain.url("/r0"), "more than " + std::to_string(kMaxRedirects) + " redirects"},
  };
  for (const auto& c : cases) {
    nalvo::testing::CapturedStderr capture;
    auto got = fetch_remote_text(c.address);
    capture.text();
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << c.address << ": " << got.error();
      if (got.ok()) {
        EXPECT_EQ(got.value(), doc) << c.address;
      }
    } else {
      ASSERT_FALSE(got.ok()) << c.address;
      EXPECT_EQ(got.error(), "fetch metadata failed from " + c.address + ": " + c.error);
    }
  }
  // The refused targets were never asked for; the too long chain stopped at its limit.
  std::vector<std::string> asked = plain.requests();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/doc"), 1) << "only the relative redirect reaches it";
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/r" + std::to_string(kMaxRedirects + 1)), 1)
      << "only the chain that started one further on";
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/r0"), 1);

  // The installer the same way: into the file from its last address, or no file at all.
  tls.redirect("/setup.exe", 302, tls.url("/cdn/setup.exe", "localhost"));
  tls.set("/cdn/setup.exe", {Route::Mode::Answer, 200, "MZ from the CDN"});
  tls.redirect("/plain-setup.exe", 302, plain.url("/setup.exe"));
  plain.set("/setup.exe", {Route::Mode::Answer, 200, "MZ in the clear"});
  nalvo::testing::CapturedStderr capture;
  auto installer = download_artifact_to_temp(tls.url("/setup.exe"));
  ASSERT_TRUE(installer.ok()) << installer.error();
  EXPECT_EQ(read_file(installer.value()), "MZ from the CDN");
  auto refused = download_artifact_to_temp(tls.url("/plain-setup.exe"));
  capture.text();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "download installer failed from " + tls.url("/plain-setup.exe") + ": the redirect to " +
                                 plain.url("/setup.exe") + " was refused: it leaves https for plain http");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1);
  asked = plain.requests();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/setup.exe"), 0);
}

// A proxy named in the environment hears no plain-http fetch on this machine;
// one over https it still carries, as a tunnel.
TEST_F(Updater, AProxyFromTheEnvironmentHearsNothingForThisMachine) {
  TestServer server;
  server.set("/m-win.json", {Route::Mode::Answer, 200, R"({"version":"3"})"});
  server.redirect("/setup.exe", 302, server.url("/real.exe", "localhost"));
  server.set("/real.exe", {Route::Mode::Answer, 200, "MZ"});
  nalvo::testing::RecordingProxy proxy;
  nalvo::testing::ProxyEnvironment env(proxy.url());
  nalvo::testing::CapturedStderr capture;
  set_env("NALVO_UPDATE_METADATA_URL", server.url("/m.json"));
  auto p = check_for_update();
  EXPECT_TRUE(p);
  auto installer = download_artifact_to_temp(server.url("/setup.exe"));
  EXPECT_TRUE(installer.ok()) << installer.error();
  EXPECT_EQ(proxy.heard(), "");
  EXPECT_FALSE(fetch_remote_text("https://nalvo-update.invalid/m-win.json").ok());
  capture.text();
  EXPECT_EQ(proxy.heard().rfind("CONNECT nalvo-update.invalid:443 HTTP/1.1\r\n", 0), 0u) << proxy.heard();
}

TEST_F(Updater, NoUserInformationOrQueryInLogs) {
  TestServer server;
  server.set("/meta-win.json", {Route::Mode::Answer, 200, R"({"version":"1","artifacts":[{"relativePath":"s.exe?sig=hidden3"}]})"});
  set_env("NALVO_UPDATE_METADATA_URL",
          "http://someone:hidden1@127.0.0.1:" + std::to_string(server.port()) + "/meta.json?token=hidden2");
  nalvo::testing::CapturedStderr capture;
  auto p = check_for_update();
  std::string err = capture.text();
  // The rewrite puts "-win" after the query: the server sees a path it does not serve.
  EXPECT_FALSE(p);
  set_env("NALVO_UPDATE_METADATA_URL",
          "http://someone:hidden1@127.0.0.1:" + std::to_string(server.port()) + "/meta-win.json?token=hidden2&-win.json");
  nalvo::testing::CapturedStderr capture2;
  p = check_for_update();
  err += capture2.text();
  ASSERT_TRUE(p);
  nalvo::testing::CapturedStderr capture3;
  auto dl = download_artifact_to_temp(server.url("/none.exe?sig=hidden4").insert(7, "u:hidden5@"));
  err += capture3.text();
  EXPECT_FALSE(dl.ok());
  std::string text = log() + err + dl.error();
  for (auto secret : {"hidden1", "hidden2", "hidden3", "hidden4", "hidden5", "someone"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  EXPECT_NE(text.find("metadata_url=http://127.0.0.1:"), std::string::npos) << text;
}

// The command answers from a thread of its own: the caller is free at once,
// however long curl takes; a fetch that stalls ends at its time limit.
TEST_F(Updater, CheckRunsOffTheCallersThread) {
  TestServer server;
  server.set("/held-win.json", {Route::Mode::Hold, 200, "{"});
  set_env("NALVO_UPDATE_METADATA_URL", server.url("/held.json"));
  std::promise<nlohmann::ordered_json> answer;
  nalvo::testing::CapturedStderr capture;
  start_check_for_update([&](const nlohmann::ordered_json& v) { answer.set_value(v); });
  auto f = answer.get_future();
  // The server holds its answer until the test lets it go: an answer here
  // would have been made on the caller's thread.
  EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  server.release_held();
  ASSERT_EQ(f.wait_for(nalvo::testing::kStateWait), std::future_status::ready);
  EXPECT_EQ(f.get(), nlohmann::ordered_json(nullptr));

  server.set("/slow-win.json", {Route::Mode::Stall, 200, "{"});
  set_env("NALVO_UPDATE_METADATA_URL", server.url("/slow.json"));
  update_settings().fetch_limit_seconds = 2;
  std::promise<nlohmann::ordered_json> timed;
  auto start = std::chrono::steady_clock::now();
  start_check_for_update([&](const nlohmann::ordered_json& v) { timed.set_value(v); });
  auto t = timed.get_future();
  ASSERT_EQ(t.wait_for(nalvo::testing::kStateWait), std::future_status::ready);
  capture.text();
  EXPECT_EQ(t.get(), nlohmann::ordered_json(nullptr));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_NE(log().find("Operation timed out"), std::string::npos);
}

// What a remote document named is remembered with its location, so that the
// page handing it back cannot make it a reference of its own.
TEST_F(Updater, ReferencesOfARemoteDocumentKeepItsLocation) {
  TestServer server;
  server.set("/m-win.json",
             {Route::Mode::Answer, 200, R"({"version":"2","artifacts":[{"relativePath":"\u00a0file://C:/x.exe\t"}]})"});
  set_env("NALVO_UPDATE_METADATA_URL", server.url("/m.json"));
  auto p = check_for_update();
  ASSERT_TRUE(p);
  const std::string location = server.url("/m-win.json");
  for (std::string handed_back : {"file://C:/x.exe", " file://C:/x.exe\xE3\x80\x80", "\xEF\xBB\xBF file://C:/x.exe"})
    EXPECT_EQ(remote_metadata_location_of(handed_back), location) << handed_back;
  EXPECT_EQ(remote_metadata_location_of("file://C:/y.exe"), std::nullopt);
  EXPECT_EQ(remote_metadata_location_of("file://C:/x.exe/"), std::nullopt);

  // A later document naming the same reference takes it over; an older one stays known.
  note_remote_metadata_reference("https://other.example/meta-win.json", "file://C:/x.exe");
  note_remote_metadata_reference("https://other.example/meta-win.json", "setup.exe");
  EXPECT_EQ(remote_metadata_location_of("file://C:/x.exe"), "https://other.example/meta-win.json");
  EXPECT_EQ(remote_metadata_location_of("setup.exe"), "https://other.example/meta-win.json");
}

// The command's answer keeps the payload's member order, as the page reads it.
TEST_F(Updater, TheCommandAnswersInThePayloadsOrder) {
  TestServer server;
  set_env("NALVO_UPDATE_METADATA_URL", server.url("/u/meta.json"));
  server.set("/u/meta-win.json", {Route::Mode::Answer, 200,
                                  R"({"releaseVersion":"2.0","buildVersion":"+3","artifacts":[{"fileName":"a.exe"}]})"});
  std::promise<std::string> answer;
  nalvo::testing::CapturedStderr capture;
  start_check_for_update([&](const nlohmann::ordered_json& v) { answer.set_value(v.dump()); });
  auto f = answer.get_future();
  ASSERT_EQ(f.wait_for(nalvo::testing::kStateWait), std::future_status::ready);
  capture.text();
  EXPECT_EQ(f.get(),
            R"({"version":"2.0","notes":"该版本暂无详细更新说明。","baseVersion":"2.0","buildVersion":3,"publishedAt":"","artifactPath":"a.exe"})");
}

TEST(WebAddress, EncodedAsABrowserSendsIt) {
  struct Row {
    std::string in, out;
    WebAddressCheck check;
  } rows[] = {
      {"https://h/更新?q=中 文#top", "https://h/%E6%9B%B4%E6%96%B0?q=%E4%B8%AD%20%E6%96%87#top",
       WebAddressCheck::Allowed},
      {"https://h/a%20b%E6", "https://h/a%20b%E6", WebAddressCheck::Allowed},  // encoded already: unchanged
      {"http://[::1]:5/a[b]{c}|^`\"<>", "http://[::1]:5/a%5Bb%5D%7Bc%7D%7C%5E%60%22%3C%3E", WebAddressCheck::Allowed},
      {"https://h/a\\b", "https://h/a\\b", WebAddressCheck::Invalid},
      {"https://h/a#b#c", "https://h/a#b%23c", WebAddressCheck::Allowed},
      {"https://h", "https://h", WebAddressCheck::Allowed},
      {"HTTP://LOCALHOST:9/\t", "HTTP://LOCALHOST:9/%09", WebAddressCheck::Allowed},
      {"http://hé.example/x", "http://hé.example/x", WebAddressCheck::Invalid},  // the host is left alone
      {"http://example.com/é", "http://example.com/%C3%A9", WebAddressCheck::NotHttps},
      {"安装.exe", "%E5%AE%89%E8%A3%85.exe", WebAddressCheck::Invalid},  // a reference, no address
      {"//h/a b", "//h/a%20b", WebAddressCheck::Invalid},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(encode_web_address(r.in), r.out) << r.in;
    EXPECT_EQ(check_web_address(encode_web_address(r.in)), r.check) << r.in;
  }
}

TEST(Resolution, ReferencesAgainstTheLocation) {
  using S = ReferenceSource;
  struct Case {
    std::string location, reference;
    S source;
    std::string expect;  // "get <address>", "path <path>", or "error <start>"
  } cases[] = {
      {"https://host/u/meta-win.json", "/files/setup.exe", S::Metadata, "get https://host/files/setup.exe"},
      {"https://host/u/meta-win.json", "./setup.exe", S::Metadata, "get https://host/u/setup.exe"},
      {"https://host/u/meta-win.json", "setup.exe", S::Metadata, "get https://host/u/setup.exe"},
      {"https://host/u/meta-win.json?x=1", "setup.exe", S::Metadata, "get https://host/u/setup.exe"},
      {"https://host/u/meta-win.json", "release/setup.exe", S::Metadata, "get https://host/u/release/setup.exe"},
      {"https://host/u/meta-win.json", "../setup.exe", S::Metadata, "get https://host/setup.exe"},
      {"https://host/u/meta-win.json", "../../../../etc/setup.exe", S::Metadata, "get https://host/etc/setup.exe"},
      {"https://host/u/meta-win.json", "%2e%2e/setup.exe", S::Metadata, "get https://host/setup.exe"},
      {"https://host", "/setup.exe", S::Metadata, "get https://host/setup.exe"},
      {"https://host", "setup.exe", S::Metadata, "get https://host/setup.exe"},
      {"https://host/u/meta-win.json", "HTTPS://cdn/setup.exe", S::Metadata, "get HTTPS://cdn/setup.exe"},
      {"https://host/u/meta-win.json", "http://cdn/setup.exe", S::Metadata, "error installer address from the update metadata must use https"},
      {"https://host/u/meta-win.json", "HTTP://cdn/setup.exe", S::Metadata, "error installer address from the update metadata must use https"},
      {"https://host/u/meta-win.json", "file:///C:/x.exe", S::Metadata, "error installer reference from the update metadata"},
      {"https://host/u/meta-win.json", "", S::Metadata, "error installer reference from the update metadata is empty: https://host/u/meta-win.json"},
      {"https://host/u/meta-win.json", "\\\\server\\share\\setup.exe", S::Metadata, "error installer reference"},
      {"https://host/u/meta-win.json", "C:\\x\\setup.exe", S::Metadata, "error installer"},
      {"https://host/u/meta-win.json", "//evil/setup.exe", S::Metadata, "error installer reference //evil/setup.exe refused"},
      {"https://host/u/meta-win.json", "//evil/setup.exe", S::Page, "error installer reference //evil/setup.exe refused"},
      {"https://host/u/meta-win.json", "ftp://evil/setup.exe", S::Metadata, "error installer address must use https"},
      {"http://127.0.0.1:9/u/meta-win.json", "setup.exe", S::Metadata, "get http://127.0.0.1:9/u/setup.exe"},
      {"https://host/u/meta-win.json", "file://C:/Updates/My%20Setup.exe", S::Page, "path C:/Updates/My Setup.exe"},
      {"", "file:///C:/x.exe", S::Metadata, "path /C:/x.exe"},
      {"", "file://file://a%2520b.exe", S::Page, "path a%2520b.exe"},
      {"/rel/meta-win.json", "release/setup.exe", S::Metadata, "path /release/setup.exe"},
      {"/rel/meta-win.json", "setup.exe", S::Metadata, "path /rel/setup.exe"},
      {"/rel/meta-win.json", "/abs/setup.exe", S::Metadata, "path /abs/setup.exe"},
      {"meta-win.json", "setup.exe", S::Metadata, "path setup.exe"},
      {"", "setup.exe", S::Metadata, "path ./setup.exe"},
      {"/", "setup.exe", S::Metadata, "path ./setup.exe"},
      // Names outside ASCII and blanks are percent-encoded as UTF-8, as a browser sends them.
      {"https://host/u/meta-win.json", "安装 程序.exe", S::Metadata,
       "get https://host/u/%E5%AE%89%E8%A3%85%20%E7%A8%8B%E5%BA%8F.exe"},
      {"https://host/更新/meta-win.json", "./a.exe", S::Metadata, "get https://host/%E6%9B%B4%E6%96%B0/a.exe"},
      {"https://host/u/meta-win.json", "https://cdn/更新/a.exe", S::Metadata, "get https://cdn/%E6%9B%B4%E6%96%B0/a.exe"},
      {"https://host/u/meta-win.json", "https://cdn/a%20b.exe", S::Metadata, "get https://cdn/a%20b.exe"},
      // What still is no address says so; the https rule is not its fault.
      {"https://host/u/meta-win.json", "https://c dn/a.exe", S::Metadata,
       "error installer address from the update metadata is not a valid address"},
      {"https://host/u/meta-win.json", "https://更新.example/a.exe", S::Metadata,
       "error installer address from the update metadata is not a valid address"},
  };
  for (const auto& c : cases) {
    nalvo::testing::CapturedStderr capture;
    auto r = resolve_artifact_reference(c.location, c.reference, c.source);
    std::string err = capture.text();
    std::string got = !r.ok() ? "error " + r.error() : (r->download ? "get " : "path ") + r->where;
    EXPECT_EQ(got.rfind(c.expect, 0), 0u) << c.location << " + " << c.reference << " -> " << got;
    if (!r.ok()) {
      EXPECT_EQ(err, one_line(r.error()) + "\n");
    }
  }
}

// A document and an installer under Chinese names, through the server and curl.
TEST_F(Updater, ChineseNamesAreFetchedAsABrowserWouldSendThem) {
  TestServer server;
  const std::string folder = "/%E6%9B%B4%E6%96%B0";  // 更新
  server.set(folder + "/meta-win.json",
             {Route::Mode::Answer, 200, R"({"version":"2","artifacts":[{"relativePath":"安装 程序.exe"}]})"});
  server.set(folder + "/%E5%AE%89%E8%A3%85%20%E7%A8%8B%E5%BA%8F.exe", {Route::Mode::Answer, 200, "MZ 安装程序"});
  set_env("NALVO_UPDATE_METADATA_URL", server.url("/更新/meta.json"));
  nalvo::testing::CapturedStderr capture;
  auto p = check_for_update();
  ASSERT_TRUE(p);
  ASSERT_EQ(p->artifact_path, "安装 程序.exe");
  auto installer = resolve_or_download_artifact(update_metadata_url(), *p->artifact_path, ReferenceSource::Metadata);
  ASSERT_TRUE(installer.ok()) << installer.error();
  EXPECT_EQ(read_file(installer.value()), "MZ 安装程序");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{folder + "/meta-win.json",
                                                         folder + "/%E5%AE%89%E8%A3%85%20%E7%A8%8B%E5%BA%8F.exe"}));
  // A host that is no name stays refused, as no address rather than as plain http.
  auto bad = download_artifact_to_temp("http://127.0.0.1:" + std::to_string(server.port()) + "\\evil/x.exe");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find(": not a valid address"), std::string::npos) << bad.error();
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Updater, DownloadLandsInANewFileOrFailsWithCurlsText) {
  TestServer server;
  server.set("/setup.dmg", {Route::Mode::Answer, 200, "MZ installer bytes"});
  server.set("/cut.exe", {Route::Mode::Cut, 200, "MZ part"});
  server.set("/stall.exe", {Route::Mode::Stall, 200, "MZ part"});
  std::string pid = std::to_string(::getpid());

  auto ok = download_artifact_to_temp(server.url("/setup.dmg"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(fs::path(ok.value()).parent_path(), tmp);
  EXPECT_TRUE(std::regex_match(fs::path(ok.value()).filename().string(),
                               std::regex("nalvo-update-" + pid + "-[0-9a-f]{32}\\.exe")))
      << ok.value();
  EXPECT_EQ(read_file(ok.value()), "MZ installer bytes");
  auto again = download_artifact_to_temp(server.url("/setup.dmg"));
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again.value(), ok.value());  // never a name an attacker could guess and plant

  update_settings().download_limit_seconds = 2;
  struct Case {
    std::string path, error;
  } cases[] = {
      {"/missing.exe", "download installer failed from " + server.url("/missing.exe") + ": "},
      {"/cut.exe", "download installer failed from " + server.url("/cut.exe") + ": "},
      {"/stall.exe", "download installer failed from " + server.url("/stall.exe") + ": "},
  };
  const char* curl_says[] = {"error: 404", "curl: (18)", "curl: (28)"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    nalvo::testing::CapturedStderr capture;
    auto start = std::chrono::steady_clock::now();
    auto r = download_artifact_to_temp(server.url(cases[i].path));
    auto took = std::chrono::steady_clock::now() - start;
    std::string err = capture.text();
    ASSERT_FALSE(r.ok()) << cases[i].path;
    EXPECT_EQ(r.error().rfind(cases[i].error, 0), 0u) << r.error();
    EXPECT_NE(r.error().find(curl_says[i]), std::string::npos) << r.error();
    EXPECT_EQ(err, one_line(r.error()) + "\n");
    EXPECT_EQ(log_lines().back(), "ERROR " + one_line(r.error()));
    // The stalled one ends by the limit, no sooner.
    if (cases[i].path == "/stall.exe") {
      EXPECT_GE(took, std::chrono::seconds(2));
    }
  }
  // Only the two good downloads are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 2);

  // A remote address in plain http never reaches curl.
  nalvo::testing::CapturedStderr capture;
  auto plain = download_artifact_to_temp("http://example.invalid/setup.exe");
  capture.text();
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error(), "download installer failed from http://example.invalid/setup.exe: only https addresses are downloaded");
  EXPECT_EQ(server.requests().size(), 5u);
}

}  // namespace
}  // namespace nalvo::update
