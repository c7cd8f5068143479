// The page's loopback server, over real sockets: it answers the window that
// entered with this run's secret, and nobody else.
#include "shell/webview/asset_server.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/asio.hpp>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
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
  std::string own_cookie() const { return std::string(kCookieName) + "=" + server_->secret(); }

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

  // Other cookies beside it are fine.
  const std::string page = get("/index.html?x=1", host(), "theme=dark; " + own_cookie());
  EXPECT_EQ(status_of(page), 200) << page.substr(0, 300);
  EXPECT_EQ(header_of(page, "Content-Type").rfind("text/html", 0), 0u);
  EXPECT_NE(header_of(page, "Content-Security-Policy").find("script-src"), std::string::npos);
  EXPECT_EQ(header_of(page, "Access-Control-Allow-Origin"), server_->origin());
  EXPECT_EQ(page.substr(page.find("\r\n\r\n") + 4), "<html>page</html>");
  EXPECT_EQ(status_of(get("/nothing", host(), own_cookie())), 404);

  const std::string head = exchange(server_->port(), "HEAD /index.html HTTP/1.1\r\nHost: " + host() +
                                                          "\r\nCookie: " + own_cookie() + "\r\n\r\n");
  EXPECT_EQ(status_of(head), 200);
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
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

TEST_F(AssetServerTest, HoldsItsPortAlone) {
  auto second = AssetServer::start(server_->port(), [](std::string_view, std::string_view) { return ServedFile{}; });
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find(std::to_string(server_->port())), std::string::npos) << second.error();
}

#ifndef _WIN32
// The program started again right after it ended: the connections the last
// run's server closed first still sit in TIME_WAIT on the port. The last run
// is a child process that serves one request and ends.
TEST(AssetServerPort, IsTakenAgainRightAfterTheLastRunEnded) {
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto last = AssetServer::start(0, [](std::string_view, std::string_view) { return ServedFile{}; });
    const std::uint16_t port = last ? (*last)->port() : 0;
    (void)!write(to_parent[1], &port, sizeof port);
    char done;
    (void)!read(to_child[0], &done, 1);
    _exit(0);
  }
  std::uint16_t port = 0;
  ASSERT_EQ(read(to_parent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ASSERT_NE(port, 0);
  EXPECT_EQ(status_of(exchange(port, "GET / HTTP/1.1\r\nHost: elsewhere\r\n\r\n")), 403);
  (void)!write(to_child[1], "x", 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);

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
#endif

}  // namespace
}  // namespace nalvo::shell::webview
