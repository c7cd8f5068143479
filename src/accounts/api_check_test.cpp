/*
 * Runs test_api with the real curl against servers inside this process and checks both ends: the
 * answer handed back and the bytes that arrived. A RecordingServer serves one connection at a time
 * on its own thread, while the test thread blocks in test_api until curl ends. The answer must
 * therefore be set before the call, and the request can be read right after it. A mutex guards the
 * answer and the list of requests, which both threads use. curl must be found in PATH, since no
 * test here names another one.
 */
#include "accounts/api_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "accounts/settings.h"
#include "accounts/test_home.h"
#include "common/testing/recording_proxy.h"

namespace nalvo::accounts {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

// An HTTP server on 127.0.0.1 (port chosen by the system) that records every
// request and answers each with the status and body set last.
class RecordingServer {
 public:
  // head runs up to and including the blank line that ends the headers.
  struct Request {
    std::string head;
    std::string body;
  };

  // Port 0 lets the system choose a free one. The acceptor listens once built, so a client may
  // connect before the thread first accepts. An address this machine lacks makes it throw, which
  // the IPv6 case below relies on.
  explicit RecordingServer(const char* address = "127.0.0.1")
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address(address), 0)) {
    port_ = acceptor_.local_endpoint().port();
    // Started in the body, not in the initialiser list: the thread uses members declared after
    // thread_, and they must exist by then.
    thread_ = std::thread([this] { serve(); });
  }
  // The thread may be blocked in accept, so a connection of our own wakes it. stop_ must be set
  // first: otherwise the thread could take this socket for a client and wait for a request that
  // never comes, and join would hang.
  ~RecordingServer() {
    stop_ = true;
    boost::system::error_code ec;
    asio::io_context io;
    tcp::socket poke(io);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  // Holds for every later request until the next answer() or flood(). Each extra header must bring
  // its own "\r\n", as it is spliced in before the Connection line.
  void answer(int status, std::string body, std::string extra_headers = "") {
    std::lock_guard l(mu_);
    status_ = status;
    body_ = std::move(body);
    extra_ = std::move(extra_headers);
    flood_ = false;
  }
  // Answers with a body that goes on until the client leaves: of unknown size,
  // or under the given header that announces one.
  void flood(int status, std::string length_header = "") {
    std::lock_guard l(mu_);
    status_ = status;
    extra_ = std::move(length_header);
    flood_ = true;
  }
  // A copy taken under the lock, so the caller can walk it while the thread appends.
  std::vector<Request> requests() {
    std::lock_guard l(mu_);
    return requests_;
  }
  std::string base(const std::string& host = "") const {
    auto a = acceptor_.local_endpoint().address();
    std::string h = !host.empty() ? host : a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
    return "http://" + h + ":" + std::to_string(port_);
  }
  std::uint16_t port() const { return port_; }
  std::size_t flooded() const { return flooded_; }

 private:
  void serve() {
    while (!stop_) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      // Checked again after accept, because the connection just taken may be the destructor's.
      if (ec || stop_) return;
      asio::streambuf buf;
      // read_until may read past the blank line. n counts up to its end, and whatever follows in
      // the buffer is already the start of the body.
      std::size_t n = asio::read_until(s, buf, "\r\n\r\n", ec);
      if (ec) continue;
      std::string all(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
      Request r{all.substr(0, n), all.substr(n)};
      std::size_t length = 0;
      auto at = r.head.find("Content-Length: ");
      // 16 is the length of "Content-Length: ". The search heeds case and fits the spelling curl
      // uses.
      if (at != std::string::npos) length = std::stoul(r.head.substr(at + 16));
      // Fetches only what is still due: of 150 bytes with 40 in the buffer, 110. The body is read
      // before the reply goes out, since closing a socket with unread input can reset the
      // connection and lose the reply.
      if (r.body.size() < length) {
        std::string rest(length - r.body.size(), '\0');
        asio::read(s, asio::buffer(rest), ec);
        r.body += rest;
      }
      std::string reply;
      bool flood = false;
      {
        std::lock_guard l(mu_);
        // Recorded before the reply is written, so the request is in the list by the time test_api
        // returns.
        requests_.push_back(r);
        flood = flood_;
        // Without a length header the body lasts until the connection closes, which is what makes
        // its size unknown to curl.
        if (flood)
          reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\n" + extra_ + "Connection: close\r\n\r\n";
        else
          reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: " + std::to_string(body_.size()) +
                  "\r\n" + extra_ + "Connection: close\r\n\r\n" + body_;
      }
      asio::write(s, asio::buffer(reply), ec);
      const std::string block(1 << 16, 'x');
      // Ends when a write fails because curl has gone. ec still holds the result of writing the
      // headers, so a client that left by then gets no block.
      while (flood && !ec && !stop_) {
        asio::write(s, asio::buffer(block), ec);
        // Added even when the write failed, so the total is never too low for the upper bound
        // checked later.
        flooded_ += block.size();
      }
      s.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  int status_ = 200;
  std::string body_ = "{}";
  std::string extra_;
  bool flood_ = false;
  // Atomic because flooded() reads it without the lock.
  std::atomic<std::size_t> flooded_{0};
  std::vector<Request> requests_;
};

// Describes either outcome, so a failed expectation can print the result without first asking
// which it is.
std::string error_of(const Result<Json>& r) { return r.ok() ? "(ok: " + r.value().dump() + ")" : r.error(); }

TEST(ApiTest, RealCurlAgainstARecordingServer) {
  RecordingServer server;
  server.answer(200, R"({"choices":[{"message":{"content":"  hi  "}}]})");
  // Blanks around both values and all three trailing slashes must go before the path is appended;
  // the request line below shows a single slash.
  auto r = test_api({{"apiKey", "  sk-test  "}, {"baseUrl", "  " + server.base() + "///  "}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().dump(), R"({"message":"hi","model":"nalvo-brain","ok":true,"requestId":""})");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].head.substr(0, reqs[0].head.find("\r\n")), "POST /chat/completions HTTP/1.1");
  EXPECT_NE(reqs[0].head.find("\r\nAuthorization: Bearer sk-test\r\n"), std::string::npos) << reqs[0].head;
  EXPECT_NE(reqs[0].head.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  // Compared as bytes: the keys come out sorted. Without a "model" argument the default name is
  // sent, and no chat_template_kwargs.
  EXPECT_EQ(reqs[0].body,
            R"({"max_tokens":16,"messages":[{"content":"Reply with OK only.","role":"user"}],"model":"nalvo-brain","stream":false,"temperature":0})");

  struct Row {
    const char* what;
    int status;
    std::string body;
    Json model;
    std::string expect;  // the message, or the error text
    bool ok;
  };
  // The 404 row puts a status marker into the body itself: the marker curl appends comes after it,
  // and that last one must win.
  for (const auto& row : std::vector<Row>{
           {"text choice", 200, R"({"choices":[{"text":"t"}]})", "m", "t", true},
           {"empty object", 200, "{}", "m", "OK", true},
           {"empty content", 200, R"({"choices":[{"message":{"content":""}}]})", "m", "OK", true},
           {"blank model", 200, "{}", "   ", "OK", true},
           {"not JSON", 200, "<html>", "m", "Invalid API response: ", false},
           {"401", 401, "{}", "m", "Authentication failed (401). Please check your API key in Settings.", false},
           {"402", 402, "", "m", std::string("Insufficient credits (402). Please top up at ") + kAccountConsoleAddress + ".",
            false},
           {"404 with a fake marker", 404, "oops\n__STATUS__:200", "m", "Model not found (404). Please check your settings.",
            false},
           {"418", 418, "teapot", "m", "API error 418: teapot", false},
           {"503", 503, "", nullptr, "Service overloaded (503). Please try again later.", false},
       }) {
    server.answer(row.status, row.body);
    Json args = {{"apiKey", "k"}, {"baseUrl", server.base()}};
    // A null in the table stands for an argument left out altogether.
    if (!row.model.is_null()) args["model"] = row.model;
    auto got = test_api(args);
    EXPECT_EQ(got.ok(), row.ok) << row.what << ": " << error_of(got);
    if (got.ok())
      EXPECT_EQ(got.value()["message"], row.expect) << row.what;
    else
      EXPECT_EQ(got.error().rfind(row.expect, 0), 0u) << row.what << ": " << got.error();
  }
  // Model rules seen on the wire.
  auto bodies = server.requests();
  // Index 0 is the request made before the table, so row n is at index n and the blank model, the
  // fourth row, at 4. It is sent as "", not replaced by the default.
  Json blank = Json::parse(bodies[4].body);
  EXPECT_EQ(blank["model"], "");
  EXPECT_TRUE(blank.contains("chat_template_kwargs"));
  EXPECT_EQ(bodies[1].body.rfind(R"({"chat_template_kwargs":{"enable_thinking":true},"max_tokens":16)", 0), 0u);
  // The last row left the model out, so the default went out, again without the thinking switch.
  EXPECT_FALSE(Json::parse(bodies.back().body).contains("chat_template_kwargs"));
}

// A proxy named in the environment never hears a request to this machine,
// whichever way the address names it and whatever no_proxy says: the key
// would cross to it in the clear. Over https curl still goes through it, and
// it hears only where the tunnel leads.
TEST(ApiTest, AProxyFromTheEnvironmentNeverHearsTheKeyForThisMachine) {
  RecordingServer v4;
  // Optional and built in place: the server cannot be copied or moved, and a machine without IPv6
  // has none.
  std::optional<RecordingServer> v6;
  try {
    v6.emplace("::1");
  } catch (const boost::system::system_error&) {
    // No IPv6 loopback here; the other names still count.
  }
  // Declared before env, so the proxy outlives the environment that names it.
  nalvo::testing::RecordingProxy proxy;
  nalvo::testing::ProxyEnvironment env(proxy.url());
  v4.answer(200, R"({"choices":[{"message":{"content":"ok"}}]})");
  // Three spellings of the same server; the mixed case checks that the host is compared without
  // regard to case.
  std::vector<std::string> bases = {v4.base(), v4.base("localhost"), v4.base("LocalHost")};
  if (v6) {
    v6->answer(200, R"({"choices":[{"message":{"content":"ok"}}]})");
    bases.push_back(v6->base());
  }
  for (const auto& base : bases) {
    auto r = test_api({{"apiKey", "sk-secret-key"}, {"baseUrl", base + "/v1"}});
    EXPECT_TRUE(r.ok()) << base << ": " << error_of(r);
  }
  // Three requests, or four with IPv6: each must have arrived directly.
  std::size_t served = v4.requests().size() + (v6 ? v6->requests().size() : 0);
  EXPECT_EQ(served, bases.size());
  for (const auto& req : v4.requests()) EXPECT_NE(req.head.find("Bearer sk-secret-key"), std::string::npos);
  // Must come before the https request below, which the proxy is meant to hear.
  EXPECT_EQ(proxy.heard(), "");

  // The .invalid domain is reserved and never resolves, so no real host is contacted. The proxy
  // gets the name unresolved in the CONNECT line.
  auto remote = test_api({{"apiKey", "sk-secret-key"}, {"baseUrl", "https://nalvo-api.invalid/v1"}});
  EXPECT_FALSE(remote.ok());
  std::string heard = proxy.heard();
  EXPECT_EQ(heard.rfind("CONNECT nalvo-api.invalid:443 HTTP/1.1\r\n", 0), 0u) << heard;
  EXPECT_EQ(heard.find("sk-secret-key"), std::string::npos) << heard;
}

TEST(ApiTest, RedirectsAreNotFollowed) {
  // A live server, so that a redirect that was followed would leave a request here rather than
  // just fail.
  RecordingServer target;
  RecordingServer server;
  server.answer(302, "", "Location: " + target.base() + "/elsewhere\r\n");
  auto r = test_api({{"apiKey", "k"}, {"baseUrl", server.base()}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("API error 302: ", 0), 0u) << r.error();
  EXPECT_TRUE(target.requests().empty());
}

// "[1-3]" or "{a,b}" in the address is no pattern: one request, to the
// address as written.
TEST(ApiTest, NoUrlGlobbing) {
  RecordingServer server;
  server.answer(200, "{}");
  // With globbing on, curl would expand this into 3 times 2, that is 6 requests.
  ASSERT_TRUE(test_api({{"apiKey", "k"}, {"baseUrl", server.base() + "/v[1-3]/{a,b}"}}).ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Sent as a browser sends it, the brackets and braces percent-encoded.
  EXPECT_EQ(reqs[0].head.substr(0, reqs[0].head.find("\r\n")), "POST /v%5B1-3%5D/%7Ba,b%7D/chat/completions HTTP/1.1");
}

// A server that streams without end costs a bounded read, and what reaches
// the page stays short.
TEST(ApiTest, EndlessOrHugeRepliesAreCutOff) {
  RecordingServer server;
  const Json args = {{"apiKey", "k"}, {"baseUrl", server.base()}};
  struct Row {
    const char* what;
    int status;
    std::string length_header;
    std::string expect;
  };
  // A status of 200 reports an announced excess with the usual sentence. Under an unknown status
  // curl's own text shows instead: exit code 63 is its refusal of a file above the size limit.
  for (const auto& row : std::vector<Row>{
           {"unknown size", 200, "", "Invalid API response: the reply is larger than 1048576 bytes"},
           {"unknown size, unknown status", 418, "", "Invalid API response: the reply is larger than 1048576 bytes"},
           {"announced 5 GB", 200, "Content-Length: 5000000000\r\n",
            "Invalid API response: the reply is larger than 1048576 bytes"},
           {"announced 5 GB, unknown status", 418, "Content-Length: 5000000000\r\n", "API error 418: curl: (63)"},
       }) {
    server.flood(row.status, row.length_header);
    auto r = test_api(args);
    ASSERT_FALSE(r.ok()) << row.what;
    EXPECT_EQ(r.error().rfind(row.expect, 0), 0u) << row.what << ": " << r.error();
  }
  // The whole flood is bounded by what the cap lets through, with slack for the pipes.
  EXPECT_LT(server.flooded(), std::size_t(64) << 20);

  // Below the cap of 1048576 bytes, so this reply is read whole and only its text is cut.
  server.answer(418, std::string(300000, 'b'));
  auto r = test_api(args);
  ASSERT_FALSE(r.ok());
  // The cut counts the whole sentence: the prefix "API error 418: " takes 15 of the 400 bytes,
  // which leaves 385 of the body, and the ellipsis comes on top.
  EXPECT_EQ(r.error(), "API error 418: " + std::string(400 - 15, 'b') + "\xE2\x80\xA6");
}

TEST(ApiTest, RefusedBeforeCurlStarts) {
  RecordingServer server;
  struct Row {
    Json args;
    const char* error_starts;
  };
  // The first row fails on both values and shows that the key is checked first. " / " is empty
  // once blanks and slashes are gone. A line break in the key would begin a second header line on
  // curl's standard input.
  for (const auto& row : std::vector<Row>{
           {{{"apiKey", "  "}, {"baseUrl", ""}}, "Authentication failed (401)."},
           {{{"apiKey", "k"}, {"baseUrl", " / "}}, "API server not found. Please check your Base URL in Settings."},
           {{{"apiKey", "k\r\nX-Evil: 1"}, {"baseUrl", server.base()}}, "The API key contains a line break."},
           {{{"apiKey", "k\nX"}, {"baseUrl", server.base()}}, "The API key contains a line break."},
       }) {
    auto r = test_api(row.args);
    ASSERT_FALSE(r.ok()) << row.args.dump();
    EXPECT_EQ(r.error().rfind(row.error_starts, 0), 0u) << r.error();
  }
  // The refusals with a working address prove the point: nothing was sent for them.
  EXPECT_TRUE(server.requests().empty());
}

// The key crosses the network only over https; plain http only to this
// machine. Every refused address would reach the recording server if it were
// tried (0.0.0.0 connects to this machine), so none may.
TEST(ApiTest, TheKeyGoesOverPlainHttpOnlyToThisMachine) {
  RecordingServer server;
  server.answer(200, "{}");
  const std::string port = std::to_string(server.port());
  const std::string https_only =
      "The Base URL must use https (plain http only for 127.0.0.1, [::1] or localhost). Please check your Base URL in "
      "Settings.";
  const std::string invalid = "The Base URL is not a valid address. Please check your Base URL in Settings.";
  struct Row {
    // The nine refused addresses come first, so the server's count has to stay 0 through all of
    // them and then rise by one for each of the four allowed.
    std::string base, error;  // error empty: allowed, and the server sees the key
  } rows[] = {
      {"http://0.0.0.0:" + port + "/v1", https_only},
      {"http://loopback.example:" + port + "/v1", https_only},
      {"http://127.0.0.1.example:" + port + "/v1", invalid},  // not a host name that can be read safely
      {"http://[::ffff:127.0.0.1]:" + port + "/v1", https_only},
      {"http://192.168.1.1:" + port, https_only},
      {"ftp://127.0.0.1:" + port, https_only},
      {"file:///etc/passwd", invalid},
      {"-K/etc/passwd", invalid},
      {"http://", invalid},
      {"http://127.0.0.1:" + port + "/v1", ""},
      {"HTTP://127.0.0.1:" + port, ""},
      {"http://localhost:" + port + "/v1", ""},
      {"http://LocalHost:" + port, ""},
  };
  std::size_t allowed = 0;
  for (const auto& row : rows) {
    auto r = test_api({{"apiKey", "sk-row"}, {"baseUrl", row.base}});
    // One comparison covers both cases: an allowed row expects "", a refused one its exact
    // sentence.
    EXPECT_EQ(r.ok() ? "" : r.error(), row.error) << row.base;
    // The page tells the address rule by its kind, not by these words.
    if (!r.ok()) {
      EXPECT_EQ(r.failure().kind, row.error == https_only ? ErrorKind::InsecureAddress : ErrorKind::Failed) << row.base;
    }
    if (row.error.empty()) ++allowed;
    // Stops at the first mismatch, since one stray request would put the count off for each row
    // after it.
    ASSERT_EQ(server.requests().size(), allowed) << row.base << ": a request reached the server";
  }
  for (const auto& req : server.requests())
    EXPECT_NE(req.head.find("Authorization: Bearer sk-row\r\n"), std::string::npos);
}

TEST(ApiTest, SanitizeTakesTheFirstMatchingRow) {
  // Fits two rows of the table, the status and the host name; the status stands first and wins.
  EXPECT_EQ(sanitize_api_test_error("API error 500: Could not resolve host"), "Server error (500). Please try again later.");
  EXPECT_EQ(sanitize_api_test_error("connection timed out"), "Request timed out. Please try again.");
  // The match heeds case, so this text belongs to no row and comes back unchanged.
  EXPECT_EQ(sanitize_api_test_error("api error 401"), "api error 401");
}

}  // namespace
}  // namespace nalvo::accounts
