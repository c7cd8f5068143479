// The page's loopback server, over real sockets: it answers the window that
// entered with this run's secret, and nobody else.
#include "shell/webview/asset_server.h"

#include "common/testing/eventually.h"
#include "shell/embedded/assets.h"
#include "shell/plugins/plugins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio.hpp>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>
#endif

namespace nalvo::shell::webview {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Sends the raw request and reads the whole answer (the server closes).
std::string exchange(std::uint16_t port, const std::string& request) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({asio::ip::address_v4::loopback(), port}, ec);
  EXPECT_FALSE(ec) << ec.message();
  asio::write(s, asio::buffer(request), ec);
  std::string out;
  asio::read(s, asio::dynamic_buffer(out), ec);  // to the end of the stream
  return out;
}

int status_of(const std::string& answer) {
  return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

std::string header_of(const std::string& answer, const std::string& name) {
  const auto at = answer.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 4;
  return answer.substr(start, answer.find("\r\n", start) - start);
}

class AssetServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The window's files as the program's table would answer them; the
    // server passes the answer on as it is.
    auto started = AssetServer::start(0, [](std::string_view path, std::string_view origin) {
      if (path != "/index.html") return ServedFile{404, "text/plain", {}, "not here"};
      return ServedFile{200, "text/html", {{"Content-Security-Policy", "script-src 'self' 'nonce-1'"},
                                           {"Access-Control-Allow-Origin", std::string(origin)}},
                        "<html>page</html>"};
    });
    ASSERT_TRUE(started) << started.error();
    server_ = *started;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  std::string get(const std::string& target, const std::string& host, const std::string& cookie) const {
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (!cookie.empty()) req += "Cookie: " + cookie + "\r\n";
    return exchange(server_->port(), req + "\r\n");
  }
  std::string own_cookie() const { return std::string(kCookieName) + "=" + server_->cookie(); }

  static inline AssetServer* server_ = nullptr;  // lives as long as the process
};

TEST_F(AssetServerTest, TheWindowEntersWithTheSecretAndGetsThePage) {
  const std::string entry = server_->entry_url();
  ASSERT_TRUE(entry.starts_with(server_->origin() + "/"));
  const std::string enter = get(entry.substr(server_->origin().size()), host(), "");
  EXPECT_EQ(status_of(enter), 303) << enter;
  EXPECT_EQ(header_of(enter, "Location"), "/index.html");
  const std::string set_cookie = header_of(enter, "Set-Cookie");
  EXPECT_TRUE(set_cookie.starts_with(own_cookie() + ";")) << set_cookie;
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
  // The entry address, as a web view's cache keeps it, opens nothing again,
  // and the cookie is not the key it holds.
  EXPECT_EQ(status_of(get(entry.substr(server_->origin().size()), host(), "")), 403);
  EXPECT_EQ(entry.find(server_->cookie()), std::string::npos);

  // Other cookies beside it are fine.
  const std::string page = get("/index.html?x=1", host(), "theme=dark; " + own_cookie());
  EXPECT_EQ(status_of(page), 200) << page.substr(0, 300);
  EXPECT_EQ(header_of(page, "Content-Type").rfind("text/html", 0), 0u);
  EXPECT_NE(header_of(page, "Content-Security-Policy").find("script-src"), std::string::npos);
  EXPECT_EQ(header_of(page, "Access-Control-Allow-Origin"), server_->origin());
  // The page as it was served, with its key for the bridge first.
  const std::string body = page.substr(page.find("\r\n\r\n") + 4);
  const std::string meta = "<meta name=\"nalvo-page-key\" content=\"";
  ASSERT_TRUE(body.starts_with(meta)) << body;
  const std::string key = body.substr(meta.size(), body.find('"', meta.size()) - meta.size());
  EXPECT_EQ(body, meta + key + "\"><html>page</html>");
  EXPECT_GE(key.size(), 20u);
  EXPECT_EQ(header_of(page, "Content-Length"), std::to_string(body.size()));
  // Each answer its own key, each good once; none for a key never served.
  const std::string again = get("/index.html", host(), own_cookie());
  EXPECT_EQ(again.find(key), std::string::npos);
  EXPECT_FALSE(server_->redeem_page_key(""));
  EXPECT_FALSE(server_->redeem_page_key(key.substr(1)));
  EXPECT_TRUE(server_->redeem_page_key(key));
  EXPECT_FALSE(server_->redeem_page_key(key));
  EXPECT_EQ(status_of(get("/nothing", host(), own_cookie())), 404);

  const std::string head = exchange(server_->port(), "HEAD /index.html HTTP/1.1\r\nHost: " + host() +
                                                          "\r\nCookie: " + own_cookie() + "\r\n\r\n");
  EXPECT_EQ(status_of(head), 200);
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
}

// A window taken back to its page enters with a fresh key from the program,
// good once; the keys before it, used or not, open nothing.
TEST_F(AssetServerTest, AWindowThatLostItsPageEntersAgainWithAFreshKey) {
  const auto path_of = [&](const std::string& url) { return url.substr(server_->origin().size()); };
  const std::string first = server_->reentry_url(), second = server_->reentry_url();
  ASSERT_TRUE(first.starts_with(server_->origin() + std::string(kEnterPath) + "?key="));
  EXPECT_NE(first, second);
  EXPECT_EQ(status_of(get(path_of(first), host(), "")), 403);
  const std::string enter = get(path_of(second), host(), "");
  EXPECT_EQ(status_of(enter), 303) << enter;
  EXPECT_TRUE(header_of(enter, "Set-Cookie").starts_with(own_cookie() + ";"));
  EXPECT_EQ(status_of(get(path_of(second), host(), "")), 403);
  EXPECT_EQ(status_of(get(path_of(server_->entry_url()), host(), "")), 403);
}

TEST_F(AssetServerTest, AnswersNobodyButItsOwnWindow) {
  const std::string port = std::to_string(server_->port());
  const std::string other_port = std::to_string(server_->port() == 1 ? 2 : server_->port() - 1);
  struct Case {
    const char* what;
    std::string target, host, cookie;
    int status;
  };
  const Case cases[] = {
      {"another name for the address", "/index.html", "localhost:" + port, own_cookie(), 403},
      {"a rebinding name", "/index.html", "evil.example:" + port, own_cookie(), 403},
      {"another port", "/index.html", "127.0.0.1:" + other_port, own_cookie(), 403},
      {"no host", "/index.html", "", own_cookie(), 403},
      {"no cookie", "/index.html", host(), "", 403},
      {"a wrong secret", "/index.html", host(), std::string(kCookieName) + "=1234", 403},
      {"the secret's prefix", "/index.html", host(), own_cookie().substr(0, own_cookie().size() - 1), 403},
      {"an empty secret", "/index.html", host(), std::string(kCookieName) + "=", 403},
      {"the entry key as the cookie", "/index.html", host(),
       std::string(kCookieName) + "=" + server_->entry_url().substr(server_->entry_url().find("key=") + 4), 403},
      {"entering with a wrong key", std::string(kEnterPath) + "?key=1234", host(), "", 403},
      {"entering with no key", std::string(kEnterPath), host(), "", 403},
      {"any other path without the cookie", "/assets/", host(), "", 403},
      {"an absolute target", "http://127.0.0.1:" + port + "/index.html", host(), own_cookie(), 400},
  };
  for (const Case& c : cases) {
    const std::string answer = get(c.target, c.host, c.cookie);
    EXPECT_EQ(status_of(answer), c.status) << c.what << "\n" << answer.substr(0, 200);
    EXPECT_EQ(answer.find("<html"), std::string::npos) << c.what;
    EXPECT_EQ(header_of(answer, "Set-Cookie"), "") << c.what;
  }
  const std::string post = exchange(server_->port(), "POST /index.html HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " +
                                                         own_cookie() + "\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(status_of(post), 405);
  EXPECT_EQ(status_of(exchange(server_->port(), "garbage\r\n\r\n")), 400);
}

// The program's own files through the server: the page and its files are
// answered, the page with a key for the bridge. Any other path gets the page
// that sends the window back, with no key: the window's script then takes it
// back through an entry of its own.
TEST(AssetServerPaths, AnswersThePageItsFilesAndTheEntryAndNothingElse) {
  const shell::FileServer serve = plugins::make_file_server("default-src 'self'");
  const std::uint16_t port = 20999;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  EntryKeys keys{"entrykey", "cookievalue", false};
  PageKeys pages;
  const auto get = [&](std::string target) {
    return answer_request({"GET", std::move(target), host, std::string(kCookieName) + "=cookievalue"}, port, keys, pages,
                          serve);
  };
  const auto body_of = [](const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); };
  const std::string key_meta = "<meta name=\"" + std::string(kPageKeyMeta) + "\"";

  EXPECT_EQ(status_of(answer_request({"GET", std::string(kEnterPath) + "?key=entrykey", host, ""}, port, keys, pages,
                                     serve)),
            303);
  for (const std::string page : {"/", "/index.html", "/index.html?x=1"}) {
    const std::string answer = get(page);
    EXPECT_EQ(status_of(answer), 200) << page;
    EXPECT_TRUE(body_of(answer).find(key_meta) != std::string::npos) << page;
  }
  std::vector<std::string> served;
  for (const embedded::File& f : embedded::app_assets().files) served.emplace_back(f.key);
  ASSERT_GE(served.size(), 2u);
  for (const std::string& file : served) EXPECT_EQ(status_of(get(file)), 200) << file;

  for (const std::string& lost : {std::string("/no/such/file.txt"), "/no/such" + served.front(),
                                  std::string("/assets/"), std::string("/chat/1?x=2")}) {
    SCOPED_TRACE(lost);
    const std::string answer = get(lost);
    EXPECT_EQ(status_of(answer), 404);
    EXPECT_TRUE(header_of(answer, "Content-Type").starts_with("text/html"));
    EXPECT_EQ(body_of(answer).find(key_meta), std::string::npos);
    EXPECT_NE(body_of(answer).find("url=/index.html"), std::string::npos);
  }
}

// Where a page's key goes: first in its head, whatever the head looks like;
// after the document type when there is no head element, so the parser puts
// it into the head it makes and the page keeps its standards mode.
TEST(PageKey, GoesFirstIntoTheHead) {
  const std::string m = R"(<meta name="nalvo-page-key" content="K">)";
  const struct {
    const char* html;
    std::string want;
  } cases[] = {
      {"<!doctype html><html><head><title>t</title></head></html>",
       "<!doctype html><html><head>" + m + "<title>t</title></head></html>"},
      {"<!DOCTYPE html>\n<HTML lang=\"en\"><HEAD data-x=\"1\">x", "<!DOCTYPE html>\n<HTML lang=\"en\"><HEAD data-x=\"1\">" + m + "x"},
      {"<!doctype html><html><header>h</header><body>b</body>", "<!doctype html>" + m + "<html><header>h</header><body>b</body>"},
      {"\n  <!doctype html><body>b", "\n  <!doctype html>" + m + "<body>b"},
      {"<p>fragment", m + "<p>fragment"},
      {"", m},
  };
  for (const auto& c : cases) EXPECT_EQ(with_page_key(c.html, "K"), c.want) << c.html;
}

TEST(PageKey, KeepsOnlyTheLastKeysIssued) {
  PageKeys keys;
  std::vector<std::string> issued;
  for (std::size_t i = 0; i < kKeptPageKeys + 2; ++i) issued.push_back(keys.issue());
  EXPECT_NE(issued[0], issued[1]);
  EXPECT_FALSE(keys.redeem(issued[0]));
  EXPECT_FALSE(keys.redeem(issued[1]));
  for (std::size_t i = 2; i < issued.size(); ++i) EXPECT_TRUE(keys.redeem(issued[i])) << i;
  EXPECT_FALSE(keys.redeem(issued.back()));
}

TEST_F(AssetServerTest, HoldsItsPortAlone) {
  auto second = AssetServer::start(server_->port(), [](std::string_view, std::string_view) { return ServedFile{}; });
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find(std::to_string(server_->port())), std::string::npos) << second.error();
}

#ifndef _WIN32
// As exchange(), given up after `limit`: what came by then.
std::string exchange_within(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit) {
  asio::io_context io;
  tcp::socket s(io);
  std::string out;
  s.async_connect({asio::ip::address_v4::loopback(), port}, [&](const boost::system::error_code& ec) {
    if (ec) return;
    asio::async_write(s, asio::buffer(request), [&](const boost::system::error_code& ec, std::size_t) {
      if (ec) return;
      asio::async_read(s, asio::dynamic_buffer(out), [](const boost::system::error_code&, std::size_t) {});
    });
  });
  io.run_for(limit);
  return out;
}

// Another run of the program, in a child process: start() runs there and
// gives the line it tells this process (told()); the child then holds on
// until end(), or is killed at the end of the test. What is to serve until
// then is start()'s to keep (a static: the child only ever exits).
class OtherRun {
 public:
  explicit OtherRun(const std::function<std::string()>& start) {
    if (pipe(to_parent_) != 0 || pipe(to_child_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const std::string line = start() + "\n";
      (void)!write(to_parent_[1], line.data(), line.size());
      char done;
      (void)!read(to_child_[0], &done, 1);
      _exit(0);
    }
    // Ours closed, a child that died unheard ends the read.
    close(to_parent_[1]);
    char c;
    while (pid_ > 0 && read(to_parent_[0], &c, 1) == 1 && c != '\n') told_ += c;
  }
  OtherRun(const OtherRun&) = delete;
  OtherRun& operator=(const OtherRun&) = delete;
  ~OtherRun() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    end();
    for (int fd : {to_parent_[0], to_child_[0], to_child_[1]})
      if (fd >= 0) close(fd);
  }

  const std::string& told() const { return told_; }
  pid_t pid() const { return pid_; }

  // Lets the child end; true once it has.
  bool end() {
    if (pid_ <= 0) return false;
    (void)!write(to_child_[1], "x", 1);
    const bool ended = waitpid(pid_, nullptr, 0) == pid_;
    pid_ = 0;
    return ended;
  }

 private:
  int to_parent_[2] = {-1, -1};
  int to_child_[2] = {-1, -1};
  pid_t pid_ = -1;
  std::string told_;
};

// The program started again right after it ended: the connections the last
// run's server closed first still sit in TIME_WAIT on the port. The last run
// is a child process that serves one request and ends.
TEST(AssetServerPort, IsTakenAgainRightAfterTheLastRunEnded) {
  OtherRun last([] {
    static auto server = AssetServer::start(0, [](std::string_view, std::string_view) { return ServedFile{}; });
    return std::to_string(server ? (*server)->port() : 0);
  });
  const auto port = static_cast<std::uint16_t>(std::atoi(last.told().c_str()));
  ASSERT_NE(port, 0) << "the server did not start in the child";
  EXPECT_EQ(status_of(exchange(port, "GET / HTTP/1.1\r\nHost: elsewhere\r\n\r\n")), 403);
  ASSERT_TRUE(last.end());

  auto again = AssetServer::start(port, [](std::string_view, std::string_view) { return ServedFile{}; });
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)->port(), port);
  // Held alone once more, even against a socket that allows reuse.
  asio::io_context io;
  tcp::acceptor other(io, tcp::v4());
  other.set_option(asio::socket_base::reuse_address(true));
  boost::system::error_code ec;
  other.bind({asio::ip::address_v4::loopback(), port}, ec);
  EXPECT_TRUE(ec) << "a second socket bound the port";
}

// 1,100 local clients that connect and send a byte every few seconds, and come
// back when dropped, against the server in a child process under the common
// desktop limit of 1,024 descriptors, most of them already taken by the rest
// of the program: the window's own request, queued behind the crowd, is still
// answered (waiting its turn behind the crowd's time-outs would take minutes),
// and the server goes idle while the crowd holds it, rather than spinning
// while accepting fails for want of descriptors.
TEST(AssetServerUnderSlowClients, StillAnswersTheWindowAndStaysIdle) {
  // Ends with the test, after the crowd has gone.
  OtherRun crowded([]() -> std::string {
    rlimit limit{1024, 1024};
    setrlimit(RLIMIT_NOFILE, &limit);
    // All but 40 descriptors are the rest of the program's.
    const int null_fd = open("/dev/null", O_RDONLY);
    while (dup(null_fd) >= 0 && fcntl(1024 - 40, F_GETFD) < 0) {
    }
    static auto started = AssetServer::start(0, [](std::string_view, std::string_view) {
      return ServedFile{200, "text/html", {}, "<html>page</html>"};
    });
    return started ? std::to_string((*started)->port()) + " " + (*started)->cookie() : "";
  });
  const pid_t child = crowded.pid();
  std::istringstream told(crowded.told());
  int port_number = 0;
  std::string cookie;
  told >> port_number >> cookie;
  ASSERT_GT(port_number, 0) << "the server did not start in the child";
  const auto port = static_cast<std::uint16_t>(port_number);

  // The clients need more descriptors than the child has.
  rlimit ours{};
  getrlimit(RLIMIT_NOFILE, &ours);
  ours.rlim_cur = std::min<rlim_t>(ours.rlim_max, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &ours), 0);
  ASSERT_GE(ours.rlim_cur, 1200u) << "this machine's hard limit is too low for the test";

  // Every thread of the child but its first (which waits for the test's
  // word) asleep: the server is waiting for work, not looking for it.
  auto server_idle = [child] {
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/task")) {
      if (task.path().filename() == std::to_string(child)) continue;
      std::ifstream stat(task.path() / "stat");
      const std::string all((std::istreambuf_iterator<char>(stat)), {});
      const auto paren = all.rfind(')');
      if (paren == std::string::npos || all.compare(paren, 3, ") S") != 0) return false;
      any = true;
    }
    return any;
  };

  constexpr int kClients = 1100;
  constexpr int kReturnsEach = 3;
  asio::io_context io;
  const tcp::endpoint server{asio::ip::address_v4::loopback(), port};
  struct Client {
    tcp::socket socket;
    asio::steady_timer tick;
    int returns = 0;
    explicit Client(asio::io_context& io) : socket(io), tick(io) {}
  };
  std::vector<std::unique_ptr<Client>> clients;
  std::function<void(Client&)> connect, drip;
  std::atomic<int> first_connects{0}, returns{0};
  connect = [&](Client& c) {
    c.socket.async_connect(server, [&](const boost::system::error_code& ec) {
      if (ec) return;
      if (c.returns == 0) ++first_connects;
      drip(c);
      // The server dropping the client ends this read; it then comes back.
      static char sink[64];
      c.socket.async_read_some(asio::buffer(sink), [&](const boost::system::error_code&, std::size_t) {
        boost::system::error_code ignored;
        c.socket.close(ignored);
        c.tick.cancel();
        ++returns;
        if (++c.returns > kReturnsEach) return;
        c.socket = tcp::socket(io);
        connect(c);
      });
    });
  };
  drip = [&](Client& c) {
    c.tick.expires_after(std::chrono::seconds(3));
    c.tick.async_wait([&](const boost::system::error_code& ec) {
      if (ec || !c.socket.is_open()) return;
      static const char byte = 'G';
      c.socket.async_write_some(asio::buffer(&byte, 1), [](const boost::system::error_code&, std::size_t) {});
      drip(c);
    });
  };
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(io));
    connect(*clients.back());
  }
  auto crowd_keeps_on = asio::make_work_guard(io);
  std::thread crowd([&] { io.run(); });
  struct EndCrowd {
    asio::io_context& io;
    std::thread& t;
    ~EndCrowd() {
      io.stop();
      t.join();
    }
  } end_crowd{io, crowd};

  const std::string request = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nCookie: " + std::string(kCookieName) + "=" + cookie + "\r\n\r\n";
  // Asked once the whole crowd has come, then as it comes back a first and a
  // second time over.
  const struct {
    const char* when;
    std::function<bool()> reached;
  } moments[] = {
      {"with the crowd in", [&] { return first_connects.load() == kClients; }},
      {"after the crowd's first return", [&] { return returns.load() >= kClients; }},
      {"after its second", [&] { return returns.load() >= 2 * kClients; }},
  };
  for (const auto& m : moments) {
    ASSERT_TRUE(nalvo::testing::eventually(m.reached))
        << m.when << ": " << first_connects.load() << " came, " << returns.load() << " returns";
    const std::string answer = exchange_within(port, request, nalvo::testing::kStateWait);
    // (Given up on, the read leaves the buffer it was filling: no answer then.)
    ASSERT_EQ(answer.rfind("HTTP/1.1 ", 0), 0u) << m.when << ": the window's request was not answered";
    EXPECT_EQ(status_of(answer), 200) << m.when << ": " << answer.substr(0, 100);
  }
  // The crowd still connected and dripping its bytes: a server that spins
  // never sleeps, one that waits for them does between them.
  EXPECT_TRUE(nalvo::testing::eventually(server_idle)) << "the server never went idle while the crowd held it";
}
#endif

}  // namespace
}  // namespace nalvo::shell::webview
