// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests: a port chosen
// by the system, a thread per connection, and routes that answer, redirect,
// fail, stall or cut the connection; plain, or over TLS with a certificate
// given.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace nalvo::update::testing {

struct Route {
  // Hold: as Stall, until release_held(), then the connection is cut.
  enum class Mode { Answer, Unsized, Cut, Stall, Hold } mode = Mode::Answer;
  int status = 200;
  std::string body;
};

// The certificate and key files of a TLS server.
struct Tls {
  std::string certificate, key;
};

class TestServer {
 public:
  explicit TestServer(std::optional<Tls> tls = std::nullopt)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}), tls_(std::move(tls)) {
    if (tls_) {
      ssl_.use_certificate_chain_file(tls_->certificate);
      ssl_.use_private_key_file(tls_->key, boost::asio::ssl::context::pem);
    }
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~TestServer() {
    stopping_ = true;
    boost::system::error_code ec;
    // Wake the acceptor with one last connection.
    boost::asio::ip::tcp::socket s(io_);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
    accept_thread_.join();
    for (auto& t : connections_) t.join();
  }

  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return (tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
  }
  unsigned short port() const { return port_; }

  void set(const std::string& path, Route r) {
    std::lock_guard lock(m_);
    routes_[path] = std::move(r);
  }
  // Answers the path with the status and a Location header, no body.
  void redirect(const std::string& path, int status, const std::string& to) {
    std::lock_guard lock(m_);
    routes_[path] = {Route::Mode::Answer, status, ""};
    locations_[path] = to;
  }
  // Lets every held answer end (and any held later end at once).
  void release_held() { released_ = true; }
  std::vector<std::string> requests() {
    std::lock_guard lock(m_);
    return requests_;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::optional<Tls> tls_;
  boost::asio::ssl::context ssl_{boost::asio::ssl::context::tls_server};
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false}, released_{false};
  std::thread accept_thread_;
  std::vector<std::thread> connections_;
  std::mutex m_;
  std::map<std::string, Route> routes_;
  std::map<std::string, std::string> locations_;
  std::vector<std::string> requests_;

  void accept_loop() {
    for (;;) {
      boost::asio::ip::tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (stopping_ || ec) return;
      connections_.emplace_back([this, s = std::move(s)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(boost::asio::ip::tcp::socket s) {
    if (!tls_) return serve_on(s, s);
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> tls(s, ssl_);
    boost::system::error_code ec;
    tls.handshake(boost::asio::ssl::stream_base::server, ec);
    if (!ec) serve_on(tls, s);
  }

  template <class Stream>
  void serve_on(Stream& s, boost::asio::ip::tcp::socket& raw) {
    boost::system::error_code ec;
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      std::size_t n = s.read_some(boost::asio::buffer(buf), ec);
      if (ec) return;
      req.append(buf, n);
    }
    std::string line = req.substr(0, req.find("\r\n"));
    std::string target = line.substr(line.find(' ') + 1);
    target = target.substr(0, target.find(' '));
    std::string path = target.substr(0, target.find('?'));
    Route r;
    std::string location;
    {
      std::lock_guard lock(m_);
      requests_.push_back(target);
      auto it = routes_.find(path);
      if (it == routes_.end())
        r = {Route::Mode::Answer, 404, "not found"};
      else
        r = it->second;
      if (auto l = locations_.find(path); l != locations_.end()) location = l->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + (r.status == 200 ? " OK" : " Error") +
                       (location.empty() ? "" : "\r\nLocation: " + location) +
                       "\r\nConnection: close\r\nContent-Length: ";
    if (r.mode == Route::Mode::Unsized) {
      // No length: the body ends when the connection does.
      boost::asio::write(s, boost::asio::buffer("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + r.body), ec);
    } else if (r.mode == Route::Mode::Answer) {
      boost::asio::write(s, boost::asio::buffer(head + std::to_string(r.body.size()) + "\r\n\r\n" + r.body), ec);
    } else {
      // Promise more than is sent, then cut the connection or go quiet.
      boost::asio::write(s, boost::asio::buffer(head + std::to_string(r.body.size() + 100000) + "\r\n\r\n" + r.body), ec);
      if (r.mode == Route::Mode::Stall)
        for (int i = 0; i < 100 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (r.mode == Route::Mode::Hold)
        while (!released_ && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    raw.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }
};

}  // namespace nalvo::update::testing
