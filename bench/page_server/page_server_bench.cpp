// The page server in a child process under the common desktop limit of 1,024
// descriptors, most of them taken, as in the program: how long the window's
// request takes with nobody else there (the floor, measured first in the same
// run), then while 1,100 local clients connect, send a byte every few seconds
// and come back when dropped; and how much of a core the server uses
// meanwhile. Fails when the crowd makes the answer slower than a second and
// twenty floors, or the server takes half a core: a server that spins, or one
// that waits for the crowd's time-outs, is far past both.
// Usage: page_server_bench [seconds of crowd]   (default 9)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "shell/webview/asset_server.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using nalvo::shell::ServedFile;
using nalvo::shell::webview::AssetServer;

// Starts the asset server in a forked child that is nearly out of descriptors, and times requests
// to it from the parent, first with no other clients and then with a crowd. The child reports its
// port and cookie over one pipe and stays alive until a byte arrives on the other. The crowd's
// handlers run on one thread with their own io_context, while the main thread asks once a second.
// Processor ticks read from /proc before and after give the server's load, and the exit code tells
// whether the limits held.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One request on a fresh connection, read to the end; "" when nothing came
// within the limit.
std::string exchange(std::uint16_t port, const std::string& request, std::chrono::seconds limit) {
  // The context is private to the call, so run_for drives just this request and returns as soon as
  // it is finished; the limit is a ceiling, not a wait.
  asio::io_context io;
  tcp::socket s(io);
  std::string out;
  bool whole = false;
  s.async_connect({asio::ip::address_v4::loopback(), port}, [&](const boost::system::error_code& ec) {
    if (ec) return;
    asio::async_write(s, asio::buffer(request), [&](const boost::system::error_code& ec, std::size_t) {
      if (ec) return;
      // The read goes on until the server closes, and that end arrives as an error code, so the
      // code is not looked at. A reply on a connection left open counts as none.
      asio::async_read(s, asio::dynamic_buffer(out), [&](const boost::system::error_code&, std::size_t) { whole = true; });
    });
  });
  io.run_for(limit);
  return whole ? out : std::string();
}

// Takes a copy because it sorts. With an even count it picks the upper middle: of 20 values, index
// 10, the eleventh smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

long long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string all((std::istreambuf_iterator<char>(stat)), {});
  // The second field is the process name in parentheses and may hold spaces or brackets itself, so
  // counting starts after the last one, at field 3.
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stoll(field);  // utime, stime
  return ticks;
}

}  // namespace

int main(int argc, char** argv) {
  // At least 3 seconds, so the loop below takes two samples or more and max_element has something
  // to point at.
  const int crowd_seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
  int told[2], hold[2];
  if (pipe(told) != 0 || pipe(hold) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    rlimit limit{1024, 1024};
    setrlimit(RLIMIT_NOFILE, &limit);
    const int null_fd = open("/dev/null", O_RDONLY);
    // dup hands out the lowest free number, so once descriptor 984 is open all below it are taken
    // too, and 39 are left for the server, 985 to 1023.
    while (dup(null_fd) >= 0 && fcntl(1024 - 40, F_GETFD) < 0) {
    }
    auto started = AssetServer::start(0, [](std::string_view, std::string_view) {
      return ServedFile{200, "text/html", {}, "<html>page</html>"};
    });
    const std::string line = started ? std::to_string((*started)->port()) + " " + (*started)->cookie() + "\n" : "\n";
    (void)!write(told[1], line.data(), line.size());
    // Blocks here while the server answers; the byte from end_child lets it go on.
    char c;
    (void)!read(hold[0], &c, 1);
    // Leaves without running destructors or flushing stdio buffers copied from the parent.
    _exit(0);
  }
  // With the parent's copy closed, a child that dies early ends the read loop below instead of
  // hanging it.
  close(told[1]);
  std::string said;
  for (char c; read(told[0], &c, 1) == 1 && c != '\n';) said += c;
  int port_number = 0;
  std::string cookie;
  std::istringstream(said) >> port_number >> cookie;
  auto end_child = [&] {
    (void)!write(hold[1], "x", 1);
    waitpid(child, nullptr, 0);
  };
  // A failed start sends an empty line, which leaves the port at 0.
  if (port_number <= 0) {
    std::fprintf(stderr, "page_server_bench: the server did not start\n");
    end_child();
    return 1;
  }
  const auto port = static_cast<std::uint16_t>(port_number);
  rlimit ours{};
  getrlimit(RLIMIT_NOFILE, &ours);
  // The crowd alone needs 1,100 descriptors, more than the child's limit of 1,024.
  ours.rlim_cur = std::min<rlim_t>(ours.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &ours);

  const std::string request = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nCookie: " + std::string(nalvo::shell::webview::kCookieName) + "=" + cookie + "\r\n\r\n";
  auto ask = [&] {
    const auto t0 = Clock::now();
    const bool answered = exchange(port, request, std::chrono::seconds(60)).rfind("HTTP/1.1 200", 0) == 0;
    // A failure is -1, which would pass for a very fast answer; it is counted apart before the
    // verdict.
    return answered ? ms(Clock::now() - t0) : -1.0;
  };

  std::vector<double> alone;
  for (int i = 0; i < 20; ++i) alone.push_back(ask());

  constexpr int kClients = 1100, kReturnsEach = 3;
  asio::io_context io;
  const tcp::endpoint server{asio::ip::address_v4::loopback(), port};
  struct Client {
    tcp::socket socket;
    asio::steady_timer tick;
    int returns = 0;
    explicit Client(asio::io_context& io) : socket(io), tick(io) {}
  };
  std::vector<std::unique_ptr<Client>> clients;
  // Both are declared before either is assigned because connect calls drip and itself by
  // reference; they must outlive the run of io.
  std::function<void(Client&)> connect, drip;
  connect = [&](Client& c) {
    c.socket.async_connect(server, [&](const boost::system::error_code& ec) {
      if (ec) return;
      drip(c);
      static char sink[64];
      c.socket.async_read_some(asio::buffer(sink), [&](const boost::system::error_code&, std::size_t) {
        boost::system::error_code ignored;
        c.socket.close(ignored);
        c.tick.cancel();
        // Drops 1 to 3 lead to a new connection and the fourth ends the client, so returns can
        // reach 4.
        if (++c.returns > kReturnsEach) return;
        c.socket = tcp::socket(io);
        connect(c);
      });
    });
  };
  drip = [&](Client& c) {
    c.tick.expires_after(std::chrono::seconds(3));
    c.tick.async_wait([&](const boost::system::error_code& ec) {
      // Closing the socket cancels the timer, which ends this chain of ticks; the next connection
      // starts its own.
      if (ec || !c.socket.is_open()) return;
      static const char byte = 'G';
      c.socket.async_write_some(asio::buffer(&byte, 1), [](const boost::system::error_code&, std::size_t) {});
      drip(c);
    });
  };
  for (int i = 0; i < kClients; ++i) {
    // Handlers keep references to the client, so each is allocated on its own and does not move
    // when the vector grows.
    clients.push_back(std::make_unique<Client>(io));
    connect(*clients.back());
  }
  const long long ticks_before = cpu_ticks(child);
  const auto began = Clock::now();
  std::thread crowd([&] { io.run_for(std::chrono::seconds(crowd_seconds)); });
  std::vector<double> crowded;
  for (int s = 1; s < crowd_seconds; ++s) {
    // Times are counted from the start, so a slow answer does not shift later ones: after one of
    // 2.5 seconds, the overdue requests follow at once.
    std::this_thread::sleep_until(began + std::chrono::seconds(s));
    crowded.push_back(ask());
  }
  crowd.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  // Read while the child still exists, since its /proc entry goes once it is reaped. Ticks over
  // ticks per second give seconds: 90 at 100 a second are 0.9 s, or 10% of a core over 9 s.
  const double cpu = static_cast<double>(cpu_ticks(child) - ticks_before) / static_cast<double>(sysconf(_SC_CLK_TCK));
  int returned = 0;
  for (const auto& c : clients) returned += c->returns;
  clients.clear();
  end_child();

  const bool unanswered = std::count(alone.begin(), alone.end(), -1.0) + std::count(crowded.begin(), crowded.end(), -1.0) > 0;
  const double floor = median(alone), worst = *std::max_element(crowded.begin(), crowded.end());
  // In milliseconds: a floor of 2 ms allows 1,040 ms.
  const double bound = 1000 + 20 * floor;
  std::printf("page server: the window's request alone %.2f ms (median of %zu); under a crowd of %d slow clients "
              "(%d returns) %.2f ms median, %.2f ms worst of %zu (bound %.0f ms); the server used %.1f%% of a core "
              "over %.1f s\n",
              floor, alone.size(), kClients, returned, median(crowded), worst, crowded.size(), bound,
              100 * cpu / seconds, seconds);
  if (unanswered || worst > bound || cpu / seconds >= 0.5) {
    std::fprintf(stderr, "page_server_bench: %s\n",
                 unanswered ? "a request of the window's went unanswered"
                 : worst > bound ? "the crowd held the window's request up"
                                 : "the server spun while the crowd held it");
    return 1;
  }
  return 0;
}
