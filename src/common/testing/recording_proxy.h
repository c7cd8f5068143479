// A stand-in web proxy for tests that must show what a proxy named in the
// environment hears: it listens on another loopback address (127.0.0.2),
// keeps every request head it is sent (a forwarded request, or CONNECT for
// https) and answers each with 502. ProxyEnvironment names it in every
// variable curl reads, with no_proxy=localhost as a user might set it.
// POSIX only (setenv): the tests that use it run the real curl on Linux.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace nalvo::testing {

class RecordingProxy {
 public:
  explicit RecordingProxy(const char* address = "127.0.0.2")
      : acceptor_(io_, {boost::asio::ip::make_address(address), 0}), address_(address) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingProxy() {
    stop_ = true;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket poke(io);
    boost::system::error_code ec;
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string url() const { return "http://" + address_ + ":" + std::to_string(port_); }
  // Everything received, request heads one after another.
  std::string heard() {
    std::lock_guard l(mu_);
    return heard_;
  }

 private:
  void serve() {
    while (!stop_) {
      boost::asio::ip::tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stop_) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1 << 16)) {
        std::size_t n = s.read_some(boost::asio::buffer(buf), ec);
        if (ec) break;
        head.append(buf, n);
      }
      {
        std::lock_guard l(mu_);
        heard_ += head;
      }
      boost::asio::write(s, boost::asio::buffer(std::string(
                                "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")),
                         ec);
      s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::string address_;
  unsigned short port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string heard_;
};

// The proxy named in the environment while it lives; what was there before
// comes back after.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) put(name, proxy);
    put("no_proxy", "localhost");
    put("NO_PROXY", "localhost");
  }
  ~ProxyEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  void put(const char* name, const std::string& value) {
    const char* old = ::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace nalvo::testing
