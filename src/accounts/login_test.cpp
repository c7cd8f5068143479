#include <cstdlib>
#include "accounts/login.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "accounts/settings.h"
#include "common/testing/command_table.h"
#include "accounts/test_home.h"
#include "common/testing/captured_stderr.h"
#include "common/testing/temp_dir.h"
#include "common/runtime_asio.h"
#include "accounts/login_pages.h"
#include "platform/data_protection_fake.h"
#include "platform/peer_user_fake.h"
#include "platform/process.h"
#include "platform/env.h"

namespace nalvo::accounts {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

constexpr std::chrono::seconds kNoAnswer{90};

struct Reply {
  bool connected = false;
  std::string raw;
  std::string status;  // the status line
  std::string body;
};

enum class Send { Normal, HalfClose, Silent };

// One raw exchange: connect, send the bytes, read until the server closes.
Reply raw_exchange(std::uint16_t port, const std::string& bytes, Send how = Send::Normal) {
  Reply r;
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) return r;
  r.connected = true;
  if (how != Send::Silent) asio::write(s, asio::buffer(bytes), ec);
  if (how == Send::HalfClose) s.shutdown(tcp::socket::shutdown_send, ec);
  auto reading = std::async(std::launch::async, [&] {
    std::string out;
    char buf[4096];
    for (;;) {
      boost::system::error_code rec;
      std::size_t n = s.read_some(asio::buffer(buf), rec);
      out.append(buf, n);
      if (rec) break;
    }
    return out;
  });
  // A guard against a hang, not a measure: Wine on a loaded machine may take
  // many seconds for what takes milliseconds alone.
  if (reading.wait_for(kNoAnswer) != std::future_status::ready) {
    s.close(ec);
    ADD_FAILURE() << "no answer within " << kNoAnswer.count() << " s";
  }
  r.raw = reading.get();
  r.status = r.raw.substr(0, r.raw.find("\r\n"));
  auto head_end = r.raw.find("\r\n\r\n");
  if (head_end != std::string::npos) r.body = r.raw.substr(head_end + 4);
  return r;
}

// Waits for the state, looking again every few milliseconds, up to the guard.
template <class Pred>
bool eventually(Pred&& pred) {
  const auto until = std::chrono::steady_clock::now() + kNoAnswer;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool refuses(std::uint16_t port) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  return static_cast<bool>(ec);
}

// Sends the bytes to whatever listens at the port and gives it a second to
// answer; what comes back is not looked at.
void send_briefly(std::uint16_t port, const std::string& bytes) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) return;
  asio::write(s, asio::buffer(bytes), ec);
  if (ec) return;
  char buf[256];
  s.async_read_some(asio::buffer(buf), [](boost::system::error_code, std::size_t) {});
  io.run_for(std::chrono::seconds(1));
}

std::string url_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

std::string get(const std::string& target, std::uint16_t port, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

struct Login : ::testing::Test {
  testing::TestHome home;
  platform::FakeDataProtector protector;
  CredentialStore store{[this] { return std::optional<std::string>(home.path()); }, protector};
  Runtime rt{3};

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::string> opened;
  Status open_result;
  // Every connection is the user's own: the tests of what the listener does
  // with a request do not wait on the system's tables, which Wine reads in
  // seconds on a busy machine. The tests of the peer check set their own.
  platform::FakePeerUsers own_peers;

  // The product's deadline: the tests that are about it set their own.
  LoginEnv env(std::chrono::milliseconds deadline = std::chrono::seconds(300)) {
    own_peers.set_default(platform::PeerUser::Same);
    LoginEnv e;
    e.store = &store;
    e.peers = &own_peers;
    e.io = &rt.io();
    e.deadline = deadline;
    // Past what the test's own client takes between connecting and sending,
    // even on a loaded machine; the silent clients wait this long.
    e.read_timeout = std::chrono::seconds(2);
    e.open = [this](const std::string& url) {
      std::lock_guard l(mu);
      opened.push_back(url);
      return open_result;
    };
    e.emit = [this](const std::string& name, const Json& payload) {
      const auto faults = nalvo::testing::host_event_differences(name, payload);
      EXPECT_TRUE(faults.empty()) << "the sign-in's event and manifest/commands.json differ:"
                                  << nalvo::testing::fault_lines(faults);
      std::lock_guard l(mu);
      events.emplace_back(name, payload);
      cv.notify_all();
    };
    return e;
  }

  struct Started {
    std::uint16_t port = 0;
    std::string trace;
    std::string url;
  };
  Started start(const LoginEnv& e, Json args = Json::object()) {
    auto r = start_login_flow(e, args);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    EXPECT_EQ(r.ok() ? r.value() : Json("x"), Json(nullptr));
    Started s;
    std::lock_guard l(mu);
    s.url = opened.back();
    std::smatch m;
    std::string to_client = url_decode(s.url.substr(s.url.find("toClient=") + 9));
    EXPECT_TRUE(std::regex_match(to_client, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/auth/login\?trace_id=([0-9a-f]{32}))")))
        << to_client;
    s.port = static_cast<std::uint16_t>(std::stoi(m[1]));
    s.trace = m[2];
    return s;
  }

  std::size_t event_count() {
    std::lock_guard l(mu);
    return events.size();
  }
  std::vector<std::pair<std::string, Json>> wait_events(std::size_t n, std::chrono::seconds limit = kNoAnswer) {
    std::unique_lock l(mu);
    cv.wait_for(l, limit, [&] { return events.size() >= n; });
    return events;
  }

  // After what was refused, the user's own callback still signs in.
  void own_callback_signs_in(const Started& s) {
    Reply mine = raw_exchange(s.port, get("/auth/login?token=mine&trace_id=" + s.trace, s.port));
    EXPECT_EQ(mine.status, "HTTP/1.1 200 OK");
    auto ev = wait_events(1);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].first, "auth:login-callback");
    EXPECT_EQ(store.get("auth_token"), "mine");
  }
};

TEST_F(Login, HostileAndUselessRequestsGetTheWaitingPageAndStoreNothing) {
  ::testing::internal::CaptureStderr();
  auto s = start(env(), {{"envKey", "Dev"}});
  const std::string p = std::to_string(s.port);
  const std::string ok_query = "token=tok&trace_id=" + s.trace;
  struct Row {
    const char* what;
    std::string bytes;
    Send how;
    const char* status;
    const char* body_has;
  };
  const char* kWait = "Waiting for sign-in";
  std::vector<Row> rows = {
      {"page icon", get("/favicon.ico?v=2", s.port), Send::Normal, "HTTP/1.1 204 No Content", ""},
      {"one item", "GARBAGE\r\n\r\n", Send::Normal, "HTTP/1.1 200 OK", kWait},
      {"empty line", "\r\n\r\n", Send::Normal, "HTTP/1.1 200 OK", kWait},
      {"closes at once", "", Send::HalfClose, "HTTP/1.1 200 OK", kWait},
      {"half-closed mid-line", "GET /auth/login?" + ok_query, Send::HalfClose, "HTTP/1.1 200 OK", kWait},
      {"silent", "", Send::Silent, "HTTP/1.1 200 OK", kWait},
      {"64 KiB flood", std::string(65536, 'A'), Send::Normal, "HTTP/1.1 200 OK", kWait},
      {"flood behind a request line", "GET /x HTTP/1.1\r\nX: " + std::string(65536 - 20, 'b'), Send::Normal,
       "HTTP/1.1 200 OK", kWait},
      {"no token", get("/auth/login?trace_id=" + s.trace, s.port), Send::Normal, "HTTP/1.1 200 OK", kWait},
      {"blank token +", get("/auth/login?token=+++&trace_id=" + s.trace, s.port), Send::Normal, "HTTP/1.1 200 OK", kWait},
      {"blank token %20", get("/auth/login?token=%20&trace_id=" + s.trace, s.port), Send::Normal, "HTTP/1.1 200 OK", kWait},
      {"no trace id", get("/auth/login?token=tok", s.port), Send::Normal, "HTTP/1.1 200 OK", kWait},
      {"empty trace id", get("/auth/login?token=tok&trace_id=", s.port), Send::Normal, "HTTP/1.1 200 OK", kWait},
      {"wrong trace id", get("/auth/login?token=tok&trace_id=" + std::string(32, '0'), s.port), Send::Normal,
       "HTTP/1.1 200 OK", kWait},
      {"trace id prefix", get("/auth/login?token=tok&trace_id=" + s.trace.substr(0, 31), s.port), Send::Normal,
       "HTTP/1.1 200 OK", kWait},
      {"POST", "POST /auth/login?" + ok_query + " HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", Send::Normal,
       "HTTP/1.1 200 OK", kWait},
      {"lower-case get", "get /auth/login?" + ok_query + " HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n",
       Send::Normal, "HTTP/1.1 200 OK", kWait},
      {"other path", get("/auth/other?" + ok_query, s.port), Send::Normal, "HTTP/1.1 200 OK", kWait},
      {"dot segments", get("/x/../auth/login?" + ok_query, s.port), Send::Normal, "HTTP/1.1 200 OK", kWait},
      {"non-UTF-8 path", get("/auth/login\xFF\xFE?" + ok_query, s.port), Send::Normal, "HTTP/1.1 200 OK", kWait},
      {"foreign Host", "GET /auth/login?" + ok_query + " HTTP/1.1\r\nHost: evil.example\r\n\r\n", Send::Normal,
       "HTTP/1.1 200 OK", kWait},
      {"localhost Host", "GET /auth/login?" + ok_query + " HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n",
       Send::Normal, "HTTP/1.1 200 OK", kWait},
      {"two Hosts", "GET /auth/login?" + ok_query + " HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: evil\r\n\r\n",
       Send::Normal, "HTTP/1.1 200 OK", kWait},
      {"no Host", "GET /auth/login?" + ok_query + " HTTP/1.1\r\n\r\n", Send::Normal, "HTTP/1.1 200 OK", kWait},
      {"absolute form, other host", get("http://evil.example:" + p + "/auth/login?" + ok_query, s.port), Send::Normal,
       "HTTP/1.1 200 OK", kWait},
      {"target *", get("*", s.port), Send::Normal, "HTTP/1.1 200 OK", kWait},
      {"no leading slash", get("auth/login?" + ok_query, s.port), Send::Normal, "HTTP/1.1 200 OK", kWait},
  };
  for (const auto& r : rows) {
    Reply got = raw_exchange(s.port, r.bytes, r.how);
    EXPECT_TRUE(got.connected) << r.what;
    EXPECT_EQ(got.status, r.status) << r.what;
    EXPECT_NE(got.body.find(r.body_has), std::string::npos) << r.what;
    EXPECT_EQ(store.get("auth_token_dev"), std::nullopt) << r.what;
    EXPECT_EQ(event_count(), 0u) << r.what;
  }
  // Still serving: the right request completes the sign-in.
  Reply done = raw_exchange(s.port, "GET   /auth/login?token=abc+def&trace_id=" + s.trace +
                                    "&token=second&google_access_token=%20g%C3%A9%20   HTTP/1.1\r\nhost:  127.0.0.1:" +
                                    p + " \r\n\r\n");
  EXPECT_EQ(done.status, "HTTP/1.1 200 OK");
  EXPECT_NE(done.raw.find("Content-Length: " + std::to_string(done.body.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(done.body.find("Login Complete"), std::string::npos);
  EXPECT_NE(done.body.find("This page will close automatically in 5 seconds..."), std::string::npos);
  auto ev = wait_events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "auth:login-callback");
  EXPECT_EQ(ev[0].second, (Json{{"traceId", s.trace}, {"hasGoogleToken", true}}));
  EXPECT_EQ(store.get("auth_token_dev"), "abc def");
  EXPECT_EQ(store.get("google_access_token_dev"), "g\xC3\xA9");
  EXPECT_TRUE(refuses(s.port));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[auth] callback token persisted, env=dev"), std::string::npos) << err;
  for (const std::string& secret : {s.trace, std::string("abc"), std::string("tok&"), std::string("token=tok")})
    EXPECT_EQ(err.find(secret), std::string::npos) << secret << " printed in:\n" << err;
}

TEST_F(Login, EncodedKeysAbsoluteFormAndChineseResultPage) {
  auto s = start(env(), {{"locale", "zH"}});
  Reply done = raw_exchange(s.port, get("http://127.0.0.1:" + std::to_string(s.port) + "/auth/login?tok%65n=%20abc%20&trace_id=" +
                                        s.trace + "&google_access_token=+++",
                                    s.port));
  EXPECT_EQ(done.status, "HTTP/1.1 200 OK");
  EXPECT_NE(done.body.find("页面将在 5 秒后自动关闭..."), std::string::npos);
  auto ev = wait_events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].second["hasGoogleToken"], false);
  EXPECT_EQ(store.get("auth_token"), "abc");
  EXPECT_EQ(store.get("google_access_token"), std::nullopt);
}

TEST_F(Login, AFailedTokenSaveAnswersAnErrorPageAndAnErrorEvent) {
  auto s = start(env());
  protector.unavailable = true;
  Reply r = raw_exchange(s.port, get("/auth/login?token=t&trace_id=" + s.trace, s.port));
  EXPECT_EQ(r.status, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(r.body.find("Login Complete"), std::string::npos);
  auto ev = wait_events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "auth:login-error");
  EXPECT_EQ(ev[0].second["message"].get<std::string>().rfind("failed to persist login token: ", 0), 0u);
  // Protection that cannot be had is the keyring's kind, which the page's hint follows.
  EXPECT_EQ(ev[0].second["kind"], "keyring");
  EXPECT_TRUE(refuses(s.port));
  EXPECT_FALSE(std::filesystem::exists(home.store()));
}

// Any account can connect to 127.0.0.1, and the trace id can be read from the
// browser's command line: a connection from another user's program, or one
// whose program cannot be told, is closed with no answer, and only the first
// of them is logged. The user's own callback then still signs in. Where an
// owner shows at once (Linux) one not told is closed unread; where it may
// show only once its request is in (Windows), it is asked about again then.
TEST_F(Login, ConnectionsFromAnotherUsersProgramAreClosedUnanswered) {
  for (bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "owners show at once" : "owners may show late");
    events.clear();
    platform::FakePeerUsers peers;
    peers.set_default(platform::PeerUser::Other);
    peers.set_tells_at_once(at_once);
    auto e = env();
    e.peers = &peers;
    ::testing::internal::CaptureStderr();
    auto s = start(e);
    const std::string callback = get("/auth/login?token=theirs&trace_id=" + s.trace, s.port);
    for (auto who : {platform::PeerUser::Other, platform::PeerUser::Other, platform::PeerUser::Unknown}) {
      peers.set_default(who);
      Reply r = raw_exchange(s.port, callback);
      EXPECT_TRUE(r.connected);
      EXPECT_EQ(r.raw, "");
    }
    peers.set_default(platform::PeerUser::Same);
    EXPECT_EQ(store.get("auth_token"), at_once ? std::nullopt : std::optional<std::string>("before"));
    EXPECT_EQ(event_count(), 0u);
    ASSERT_NO_FATAL_FAILURE(own_callback_signs_in(s));
    ASSERT_TRUE(store.set("auth_token", "before").ok());
    // Each is asked about before its request is read; the one not told,
    // where owners may show late, again after it.
    EXPECT_EQ(peers.calls(), at_once ? 4 : 5);
    std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line = "[auth] callback connection from another user's program closed unanswered";
    auto first = err.find(line);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << "logged more than once:\n" << err;
    EXPECT_EQ(err.find("theirs"), std::string::npos);
  }
}

// The user's connection keeps its reading place however many strangers come
// after it: ones not told (gone already) are closed at once where owners show
// at once, and where they may show late they take places of their own, which
// push out only each other. The user's request, sent last, is answered.
TEST_F(Login, StrangersNeverPushOutTheUsersOwnConnection) {
  for (bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "owners show at once" : "owners may show late");
    events.clear();
    platform::FakePeerUsers peers;
    peers.set_default(platform::PeerUser::Unknown);
    peers.set_tells_at_once(at_once);
    auto e = env();
    e.peers = &peers;
    e.read_timeout = std::chrono::minutes(10);
    ::testing::internal::CaptureStderr();
    auto s = start(e);
    asio::io_context io;
    // The user's own, bound first so that its port can be marked as the user's.
    tcp::socket mine(io);
    mine.open(tcp::v4());
    mine.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    peers.mark(mine.local_endpoint().port(), platform::PeerUser::Same);
    mine.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), s.port));
    const std::string token = at_once ? "mine-at-once" : "mine-late";
    const std::string callback = get("/auth/login?token=" + token + "&trace_id=" + s.trace, s.port);
    asio::write(mine, asio::buffer(callback.substr(0, 20)));
    // Told before the strangers come: its place is taken.
    ASSERT_TRUE(eventually([&] { return peers.calls() >= 1; }));
    std::vector<tcp::socket> strangers;
    for (int i = 0; i < 100; ++i) {
      tcp::socket other(io);
      other.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), s.port));
      strangers.push_back(std::move(other));
    }
    ASSERT_TRUE(eventually([&] { return peers.calls() >= 101; })) << peers.calls();
    boost::system::error_code ec;
    asio::write(mine, asio::buffer(callback.substr(20)), ec);
    ASSERT_FALSE(ec) << ec.message();
    std::string answer;
    char buf[4096];
    for (;;) {
      std::size_t n = mine.read_some(asio::buffer(buf), ec);
      answer.append(buf, n);
      if (ec) break;
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
    auto ev = wait_events(1);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].first, "auth:login-callback");
    EXPECT_EQ(store.get("auth_token"), token);
  }
}

// The real check, against a program of another account: root runs curl as
// "nobody" with this sign-in's trace id. It gets no answer and stores
// nothing; the user's own callback still signs in.
TEST_F(Login, ACallbackFromAnotherAccountStoresNothing) {
  if (platform::is_windows()) GTEST_SKIP() << "one account only under Wine";
  auto can = platform::run_and_capture("runuser", {"-u", "nobody", "--", "true"});
  if (!can.ok() || can.value().exit_code != 0)
    GTEST_SKIP() << "starting a program as another account (runuser -u nobody) needs root";
  ::testing::internal::CaptureStderr();
  LoginEnv e = env();
  e.peers = nullptr;  // the system's tables
  auto s = start(e);
  const std::string url = "http://127.0.0.1:" + std::to_string(s.port) + "/auth/login?token=theirs&trace_id=" + s.trace;
  auto theirs = platform::run_and_capture(
      "runuser", {"-u", "nobody", "--", "curl", "-q", "-sS", "--noproxy", "*", "-m", "10", "-w", "%{http_code}", url});
  ASSERT_TRUE(theirs.ok()) << theirs.error();
  EXPECT_EQ(theirs.value().out, "000");  // no answer at all
  EXPECT_NE(theirs.value().exit_code, 0);
  EXPECT_EQ(store.get("auth_token"), std::nullopt);
  EXPECT_EQ(event_count(), 0u);
  ASSERT_NO_FATAL_FAILURE(own_callback_signs_in(s));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[auth] callback connection from another user's program closed unanswered"), std::string::npos)
      << err;
}

// The system's answers, with a count of those not the user's own (another
// user's, or gone already: the loop closes each connection at once).
class CountingPeers final : public platform::PeerUsers {
 public:
  std::vector<platform::PeerUser> users_of_peers(const std::vector<platform::TcpConnection>& cs) override {
    auto users = inner_->users_of_peers(cs);
    std::lock_guard l(mu_);
    for (auto u : users) others_ += u != platform::PeerUser::Same;
    cv_.notify_all();
    return users;
  }
  long others() {
    std::lock_guard l(mu_);
    return others_;
  }
  bool wait_others(long n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, kNoAnswer, [&] { return others_ >= n; });
  }

 private:
  std::unique_ptr<platform::PeerUsers> inner_ = platform::make_system_peer_users();
  std::mutex mu_;
  std::condition_variable cv_;
  long others_ = 0;
};

// A connect loop from another account (as "nobody", 4 threads, 15 s, each
// connection sending the callback with this sign-in's trace id) never keeps
// the user's own callback from signing in: one sent while the loop runs, and
// one to the next sign-in on the same port sent after the loop has ended.
TEST_F(Login, AConnectFloodFromAnotherAccountLeavesTheSignInWorking) {
  if (platform::is_windows()) GTEST_SKIP() << "one account only under Wine";
  // The flood takes every core it gets; beside the rest of the suite on two cores it starves
  // the callback. It runs again alone, as login_connect_flood_test.
  if (!std::getenv("NALVO_RUN_ALONE")) GTEST_SKIP() << "run alone as login_connect_flood_test";
  auto can = platform::run_and_capture("runuser", {"-u", "nobody", "--", "true"});
  if (!can.ok() || can.value().exit_code != 0)
    GTEST_SKIP() << "starting a program as another account (runuser -u nobody) needs root";
  // A copy of the loop's program where the other account may run it.
  nalvo::testing::TempDir place{"nalvo-flood"};
  const std::filesystem::path flood = place / "connect_flood";
  auto self = platform::current_executable_path();
  ASSERT_TRUE(self.ok()) << self.error();
  std::filesystem::copy_file(std::filesystem::path(self.value()).parent_path() / "connect_flood", flood);
  std::filesystem::permissions(place.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec);
  nalvo::testing::CapturedStderr capture;
  CountingPeers peers;
  LoginEnv e = env();
  e.peers = &peers;
  auto a = start(e);
  platform::SpawnOptions loop;
  loop.program = "runuser";
  loop.args = {"-u", "nobody", "--", flood.string(), std::to_string(a.port), "15", "400000", "4", a.trace};
  auto running = platform::spawn(loop);
  ASSERT_TRUE(running.ok()) << running.error();
  auto& proc = *running.value();
  auto output = std::async(std::launch::async, [&] {
    std::string out;
    char buf[256];
    for (;;) {
      auto n = proc.stdout_pipe->read(buf, sizeof buf);
      if (!n.ok() || n.value() == 0) break;
      out.append(buf, n.value());
    }
    return out;
  });
  struct EndLoop {
    platform::Process& p;
    ~EndLoop() { (void)p.kill(); }
  } end_loop{proc};

  // During the loop: once a thousand of its connections were told apart,
  // the user's own requests, one after another, over IPv4 and over a
  // dual-stack socket's ::ffff:127.0.0.1, until the loop has ended or 24 were
  // sent. Every one is answered: none is pushed out by the loop's. Then the
  // callback, while the loop goes on unless it has ended meanwhile.
  ASSERT_TRUE(peers.wait_others(1000)) << "the loop's connections were not seen: " << peers.others();
  bool loop_ended = false;
  int asked = 0, unanswered = 0;
  long others_at_first = peers.others(), others_at_last = 0;
  for (; asked < 24 && !loop_ended; ++asked) {
    const bool mapped = asked % 2;
    asio::io_context io;
    tcp::socket sock(io);
    boost::system::error_code ec;
    sock.connect(tcp::endpoint(mapped ? asio::ip::make_address("::ffff:127.0.0.1") : asio::ip::make_address("127.0.0.1"), a.port),
                 ec);
    // Every other one connects ahead, as a browser does, and sends its
    // request only once hundreds of the loop's have come after it (or the
    // loop has ended).
    if (!ec && asked % 4 >= 2) {
      const long until = peers.others() + 500;
      while (peers.others() < until && output.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      }
    }
    std::string answer;
    if (!ec) asio::write(sock, asio::buffer(get("/favicon.ico", a.port)), ec);
    char buf[512];
    while (!ec) {
      std::size_t n = sock.read_some(asio::buffer(buf), ec);
      answer.append(buf, n);
    }
    if (answer.rfind("HTTP/1.1 204 No Content", 0) != 0) {
      ++unanswered;
      ADD_FAILURE() << "request " << asked << (mapped ? " (::ffff:127.0.0.1)" : " (127.0.0.1)")
                    << " was answered with \"" << answer << "\" (" << ec.message() << ")";
    }
    others_at_last = peers.others();
    // Its counts come, and its output ends, only when it is done.
    if (output.wait_for(std::chrono::seconds(0)) == std::future_status::ready) loop_ended = true;
  }
  EXPECT_EQ(unanswered, 0) << "of " << asked;
  std::printf("the user's requests during the loop: %d, all answered: %s\n", asked, unanswered ? "no" : "yes");
  EXPECT_GT(others_at_last, others_at_first) << "the loop ended before the user's requests";
  const auto sent = std::chrono::steady_clock::now();
  Reply during = raw_exchange(a.port, get("/auth/login?token=mine&trace_id=" + a.trace, a.port));
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_EQ(during.status, "HTTP/1.1 200 OK");
  auto ev = wait_events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "auth:login-callback");
  EXPECT_EQ(store.get("auth_token"), "mine");
  const long refused_during = peers.others();

  // The next sign-in takes the same port again while the loop goes on.
  auto b = start(e);
  auto ended = proc.wait();
  ASSERT_TRUE(ended.ok()) << ended.error();
  const std::string said = output.get();
  ASSERT_EQ(ended.value(), 0) << said;
  ASSERT_NE(said.find("connections"), std::string::npos) << said;
  std::string counts = said.substr(said.find("connections"));
  while (!counts.empty() && counts.back() == '\n') counts.pop_back();
  const std::string took_ms = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  std::printf("connect loop: %s; answers not the user's: %ld by the callback during it (answered in %s ms), %ld in all; "
              "the next sign-in %s\n",
              counts.c_str(), refused_during, took_ms.c_str(), peers.others(),
              b.port == a.port ? "on the same port" : "on another port (the first one was taken meanwhile)");
  Reply after = raw_exchange(b.port, get("/auth/login?token=mine-after&trace_id=" + b.trace, b.port));
  EXPECT_EQ(after.status, "HTTP/1.1 200 OK");
  ev = wait_events(2);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].first, "auth:login-callback");
  EXPECT_EQ(store.get("auth_token"), "mine-after");
  EXPECT_EQ(capture.text().find("theirs"), std::string::npos);
}

// In a real browser: the tab that came back with the tokens shows the
// result page at an address without them, and the page's script runs
// without an error.
TEST_F(Login, TheBrowsersTabKeepsNoTokenInItsAddress) {
  if (platform::is_windows()) GTEST_SKIP() << "Debian's chromium runs on Linux only";
  const std::filesystem::path ui = NALVO_UI_DIR;
  if (!std::filesystem::exists("/usr/bin/chromium") || !std::filesystem::exists(ui / "node_modules" / "playwright-core"))
    GTEST_SKIP() << "needs /usr/bin/chromium and the page's packages (scripts/setup)";
  ::testing::internal::CaptureStderr();
  LoginEnv e = env();
  e.peers = nullptr;  // the system's tables, for a real browser's connection
  auto s = start(e);
  const std::string callback_base = "http://127.0.0.1:" + std::to_string(s.port) + "/auth/login";
  auto opened = platform::run_bounded(
      "node", {(ui / "e2e" / "open-address.mjs").string(), callback_base + "?token=tok-in-the-tab&trace_id=" + s.trace +
                                                              "&google_access_token=g-in-the-tab"},
      std::chrono::seconds(60), 1 << 16);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_EQ(opened.value().exit_code, 0) << opened.value().err;
  Json seen = Json::parse(opened.value().out);
  EXPECT_EQ(seen["href"], callback_base);
  EXPECT_NE(seen["text"].get<std::string>().find("Login Complete"), std::string::npos) << seen.dump();
  EXPECT_EQ(seen["errors"], Json::array());
  EXPECT_EQ(store.get("auth_token"), "tok-in-the-tab");
  auto ev = wait_events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "auth:login-callback");
}

// The answer pages take the tokens out of the tab's address at once, before
// anything else runs; the waiting page stays without any script.
TEST(LoginPages, TheAnswerPagesClearTheirOwnAddress) {
  const std::string scrub = "<script>try{history.replaceState(null,'',location.pathname);}catch(e){}";
  for (const std::string& page : {login_result_page(false), login_result_page(true), login_error_page(false)})
    EXPECT_NE(page.find(scrub), std::string::npos) << page;
  EXPECT_EQ(login_result_page(false).find("<script>"), login_result_page(false).find(scrub));
  EXPECT_EQ(waiting_page().find("<script"), std::string::npos);
}

TEST_F(Login, NobodyCompletingEndsWithTheTimeoutEvent) {
  auto s = start(env(std::chrono::seconds(1)));
  auto ev = wait_events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], (std::pair<std::string, Json>("auth:login-error", {{"message", "login callback timeout after 1 seconds"}})));
  EXPECT_TRUE(refuses(s.port));
}

TEST_F(Login, ADeadlineAlsoEndsAClientThatHoldsTheConnection) {
  auto e = env(std::chrono::seconds(1));
  e.read_timeout = std::chrono::seconds(30);
  auto s = start(e);
  Reply r = raw_exchange(s.port, "GET /auth/login?token=", Send::Silent);
  EXPECT_TRUE(r.connected);
  EXPECT_EQ(wait_events(1).at(0).first, "auth:login-error");
}

// A protector that holds every protection until released, as a keyring
// prompt that nobody answers holds a save.
class HeldProtector final : public platform::DataProtector {
 public:
  Result<std::string> protect(std::string_view plain) override {
    std::unique_lock l(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(l, [&] { return released_; });
    return inner_.protect(plain);
  }
  Result<std::string> unprotect(std::string_view in) override { return inner_.unprotect(in); }
  bool wait_entered() {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, kNoAnswer, [&] { return entered_; });
  }
  void release() {
    std::lock_guard l(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  platform::FakeDataProtector inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false, released_ = false;
};

// The deadline holds while the token is being saved: the time-out is reported
// on time, the save that ends later is only logged, and no second event follows.
TEST_F(Login, TheDeadlineEndsASignInWhoseSaveBlocks) {
  HeldProtector held;
  CredentialStore slow{[this] { return std::optional<std::string>(home.path()); }, held};
  auto e = env(std::chrono::seconds(1));
  e.store = &slow;
  nalvo::testing::CapturedStderr capture;
  auto s = start(e);
  auto browser = std::async(std::launch::async, [&] {
    return raw_exchange(s.port, get("/auth/login?token=t&trace_id=" + s.trace, s.port));
  });
  ASSERT_TRUE(held.wait_entered());
  auto ev = wait_events(1);
  held.release();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], (std::pair<std::string, Json>("auth:login-error", {{"message", "login callback timeout after 1 seconds"}})));
  EXPECT_TRUE(browser.get().connected);  // its connection was closed, not left hanging
  EXPECT_TRUE(refuses(s.port));
  const std::string late = "[auth] callback token persisted after the sign-in had timed out";
  const std::string account = keychain_auth_token_account_for_env(std::nullopt);
  EXPECT_TRUE(eventually([&] { return slow.get(account) == "t"; }));  // the late save still lands
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(event_count(), 1u);
  EXPECT_NE(capture.text().find(late), std::string::npos) << capture.text();
}

TEST_F(Login, AddressesPortsAndOpenerFailures) {
  // Path replaced, query and fragment dropped, one query pair.
  auto a = start(env(), {{"cloudWebUrl", "  host.example/some/path?x=1#top "}});
  EXPECT_EQ(a.url, "https://host.example/auth/login?toClient=http%3A%2F%2F127.0.0.1%3A" + std::to_string(a.port) +
                       "%2Fauth%2Flogin%3Ftrace_id%3D" + a.trace);
  EXPECT_EQ(remembered_login_callback_port(), a.port);
  // A second sign-in while the first waits gets a port of its own.
  auto b = start(env(), {{"cloudWebUrl", "http://127.0.0.1:3000"}});
  EXPECT_NE(b.port, a.port);
  EXPECT_NE(b.trace, a.trace);
  EXPECT_EQ(b.url.rfind("http://127.0.0.1:3000/auth/login?toClient=", 0), 0u) << b.url;
  EXPECT_EQ(remembered_login_callback_port(), b.port);
  raw_exchange(b.port, get("/auth/login?token=t&trace_id=" + b.trace, b.port));
  ASSERT_EQ(wait_events(1).size(), 1u);
  // Once it ended, the remembered port is bound again. Another program may
  // have taken the freed port in between: then it was tried first and the
  // failure named.
  Started c;
  {
    nalvo::testing::CapturedStderr capture;
    c = start(env());
    if (c.port != b.port) {
      EXPECT_NE(capture.text().find("[auth] reuse callback port " + std::to_string(b.port) + " failed"),
                std::string::npos)
          << capture.text();
      EXPECT_EQ(remembered_login_callback_port(), c.port);
    }
  }
  EXPECT_EQ(c.url.rfind(std::string(kDefaultCloudWebBase) + "/auth/login?toClient=", 0), 0u) << c.url;
  raw_exchange(c.port, get("/auth/login?token=t&trace_id=" + c.trace, c.port));
  ASSERT_EQ(wait_events(2).size(), 2u);

  // The opener's text comes back unchanged; the listener is gone at once: its
  // own callback, sent where it listened, stores nothing. (The port itself
  // proves nothing: another program may take it as soon as it is free.)
  open_result = make_error("no browser here");
  auto r = start_login_flow(env(), Json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no browser here");
  {
    const std::uint16_t port = *remembered_login_callback_port();
    std::smatch m;
    const std::string to_client = url_decode(opened.back());
    ASSERT_TRUE(std::regex_search(to_client, m, std::regex(R"(trace_id=([0-9a-f]{32}))"))) << to_client;
    if (!refuses(port)) send_briefly(port, get("/auth/login?token=late&trace_id=" + m[1].str(), port));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(store.get(keychain_auth_token_account_for_env(std::nullopt)), "t");
  }
  open_result = {};

  auto bad = start_login_flow(env(), {{"cloudWebUrl", "http://[::1"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("invalid cloud web url: ", 0), 0u) << bad.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(event_count(), 2u);  // failed calls emit nothing
}

// Only the newest sign-in can complete: a stale tab of the one before cannot
// store its token over the newer one's.
TEST_F(Login, ANewSignInEndsTheOneBefore) {
  ::testing::internal::CaptureStderr();
  auto a = start(env(), {{"envKey", "dev"}});
  auto b = start(env(), {{"envKey", "dev"}});
  EXPECT_TRUE(eventually([&] { return refuses(a.port); }));
  Reply stale = raw_exchange(b.port, get("/auth/login?token=old&trace_id=" + a.trace, b.port));
  EXPECT_NE(stale.body.find("Waiting for sign-in"), std::string::npos);
  EXPECT_EQ(store.get("auth_token_dev"), std::nullopt);

  raw_exchange(b.port, get("/auth/login?token=new&trace_id=" + b.trace, b.port));
  auto ev = wait_events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], (std::pair<std::string, Json>("auth:login-callback", {{"traceId", b.trace}, {"hasGoogleToken", false}})));
  EXPECT_EQ(store.get("auth_token_dev"), "new");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(event_count(), 1u);  // the ended one reports nothing: the page waits for the newer one
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[auth] login callback listener closed: a newer sign-in replaced it"), std::string::npos) << err;
}

// Clients that connect and send nothing, or half a request, never keep the
// browser's callback waiting: with far more of them than are served at once,
// and a read time-out longer than the test, the callback still completes.
TEST_F(Login, SilentAndSlowClientsDoNotHoldUpTheCallback) {
  auto e = env();
  e.read_timeout = std::chrono::minutes(10);
  auto s = start(e);
  asio::io_context io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 100; ++i) {
    tcp::socket sock(io);
    boost::system::error_code ec;
    sock.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), s.port), ec);
    ASSERT_FALSE(ec) << i << ": " << ec.message();
    if (i % 2) asio::write(sock, asio::buffer("GET /auth/login?token=x&trace_id=" + s.trace.substr(0, 8)), ec);
    idle.push_back(std::move(sock));
  }
  ::testing::internal::CaptureStderr();
  Reply done = raw_exchange(s.port, get("/auth/login?token=t&trace_id=" + s.trace, s.port));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(done.status, "HTTP/1.1 200 OK");
  EXPECT_NE(done.body.find("Login Complete"), std::string::npos);
  auto ev = wait_events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "auth:login-callback");
  EXPECT_EQ(idle.size(), 100u);  // all of them still open on our side
}

// Plain http reaches only this machine; every other cloud site needs https.
// Refused sites open nothing, bind nothing and emit nothing.
TEST_F(Login, PlainHttpSignInSiteOnlyOnThisMachine) {
  struct Row {
    const char* site;
    const char* login_prefix;  // nullptr: refused
  };
  for (const Row& row : std::vector<Row>{
           {"http://127.0.0.1:3000", "http://127.0.0.1:3000/auth/login?"},
           {"http://127.8.9.10/x", "http://127.8.9.10/auth/login?"},
           {"http://[::1]:8080", "http://[::1]:8080/auth/login?"},
           {"http://localhost:5173", "http://localhost:5173/auth/login?"},
           {"http://LocalHost", "http://LocalHost/auth/login?"},
           {"https://cloud.example", "https://cloud.example/auth/login?"},
           {"http://127.0.0.1.evil.example", nullptr},
           {"http://127.0.0.1.evil.example:3000/", nullptr},
           {"http://localhost.evil", nullptr},
           {"http://localhost.", nullptr},
           {"http://evil.localhost", nullptr},
           {"http://[::ffff:127.0.0.1]", nullptr},
           {"http://[::ffff:7f00:1]:3000", nullptr},
           {"http://0.0.0.0:3000", nullptr},
           {"http://10.0.0.2", nullptr},
           {"http://192.168.1.20:3000", nullptr},
           {"http://169.254.1.1", nullptr},
           {"http://[fe80::1]", nullptr},
           {"http://2130706433", nullptr},
           {"http://cloud.example", nullptr},
       }) {
    std::size_t opened_before = opened.size();
    if (row.login_prefix) {
      auto s = start(env(), {{"cloudWebUrl", row.site}});
      EXPECT_EQ(s.url.rfind(row.login_prefix, 0), 0u) << row.site << " -> " << s.url;
      std::size_t events_before = event_count();
      raw_exchange(s.port, get("/auth/login?token=t&trace_id=" + s.trace, s.port));
      EXPECT_EQ(wait_events(events_before + 1).back().first, "auth:login-callback") << row.site;
    } else {
      auto r = start_login_flow(env(), {{"cloudWebUrl", row.site}});
      ASSERT_FALSE(r.ok()) << row.site;
      EXPECT_EQ(r.error().rfind("invalid cloud web url: ", 0), 0u) << r.error();
      EXPECT_EQ(opened.size(), opened_before) << row.site;
      // The error and nothing opened show the refusal here: the port a
      // refused flow bound and let go may be taken by any process at once.
    }
  }
}

TEST(LoginText, CloudBaseAndFormEncoding) {
  EXPECT_EQ(normalize_cloud_web_url(std::nullopt), kDefaultCloudWebBase);
  EXPECT_EQ(normalize_cloud_web_url(" \t"), kDefaultCloudWebBase);
  EXPECT_EQ(normalize_cloud_web_url(" http://a "), "http://a");
  EXPECT_EQ(normalize_cloud_web_url("HTTP://a"), "https://HTTP://a");
  EXPECT_EQ(form_urlencode("a b*-._~:/?="), "a+b*-._%7E%3A%2F%3F%3D");
}

}  // namespace
}  // namespace nalvo::accounts
