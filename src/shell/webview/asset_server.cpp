#include "shell/webview/asset_server.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "shell/embedded/policy.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <lmcons.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace nalvo::shell::webview {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
std::string socket_error() { return "socket error " + std::to_string(WSAGetLastError()); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) { ::close(s); }
std::string socket_error() { return std::strerror(errno); }
#endif

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return status >= 500 ? "Internal Server Error" : "Unknown";
  }
}

std::string response(int status, std::string_view content_type,
                     const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body,
                     bool head_only) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  if (!content_type.empty()) out += "Content-Type: " + std::string(content_type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  if (!head_only) out += body;
  return out;
}

std::string refuse(int status, std::string_view text) { return response(status, "text/plain", {}, text, false); }

// The value of one cookie in a Cookie header, or empty.
std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view part = trim(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    const auto eq = part.find('=');
    if (eq != std::string_view::npos && trim(part.substr(0, eq)) == name) return std::string(trim(part.substr(eq + 1)));
  }
  return {};
}

// Equal texts, in a time that does not tell how much of the secret matched.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void send_all(Socket s, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::send(s, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)), 0);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

class Server final : public AssetServer {
 public:
  Server(Socket listener, std::uint16_t port, FileServer serve)
      : listener_(listener), port_(port), secret_(embedded::fresh_nonce() + embedded::fresh_nonce()),
        serve_(std::move(serve)) {
    // Lives as long as the process, as the window it serves.
    std::thread([this] { accept_loop(); }).detach();
  }
  std::uint16_t port() const override { return port_; }
  const std::string& secret() const override { return secret_; }

 private:
  void accept_loop() {
    for (;;) {
      Socket s = ::accept(listener_, nullptr, nullptr);
      if (s == kNoSocket) continue;
      // A preconnected socket may stay silent: each has its own thread and a
      // limit on how long it may take.
      std::thread([this, s] { handle(s); }).detach();
    }
  }

  void handle(Socket s) {
#ifdef _WIN32
    DWORD timeout = 10000;
#else
    timeval timeout{10, 0};
#endif
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 32 * 1024) {
      const auto n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    if (head.find("\r\n\r\n") == std::string::npos) {
      if (!head.empty()) send_all(s, refuse(400, "bad request"));
    } else if (auto request = parse_request(head)) {
      send_all(s, answer_request(*request, port_, secret_, serve_));
    } else {
      send_all(s, refuse(400, "bad request"));
    }
#ifdef _WIN32
    shutdown(s, SD_SEND);
#else
    shutdown(s, SHUT_WR);
#endif
    close_socket(s);
  }

  Socket listener_;
  std::uint16_t port_;
  std::string secret_;
  FileServer serve_;
};

}  // namespace

std::uint16_t per_user_port() {
  std::string user;
#ifdef _WIN32
  wchar_t name[UNLEN + 1];
  DWORD size = UNLEN + 1;
  if (GetUserNameW(name, &size)) user.assign(reinterpret_cast<const char*>(name), (size ? size - 1 : 0) * sizeof(wchar_t));
#else
  user = std::to_string(getuid());
#endif
  // FNV-1a: stable across runs and builds, unlike std::hash.
  std::uint32_t h = 2166136261u;
  for (unsigned char c : user) h = (h ^ c) * 16777619u;
  // Below both systems' ephemeral ranges (Windows 49152+, Linux 32768+).
  return static_cast<std::uint16_t>(20000 + h % 10000);
}

std::string AssetServer::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::string AssetServer::entry_url() const { return origin() + std::string(kEnterPath) + "?key=" + secret(); }

std::optional<HttpRequest> parse_request(std::string_view head) {
  const auto line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  HttpRequest r;
  r.method = std::string(line.substr(0, sp1));
  r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  if (!line.substr(sp2 + 1).starts_with("HTTP/1.")) return std::nullopt;
  std::string_view rest = head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    std::string_view header = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    const auto colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower(trim(header.substr(0, colon)));
    const std::string_view value = trim(header.substr(colon + 1));
    if (name == "host") r.host = std::string(value);
    else if (name == "cookie") r.cookie += (r.cookie.empty() ? "" : "; ") + std::string(value);
  }
  return r;
}

std::string answer_request(const HttpRequest& request, std::uint16_t port, const std::string& secret,
                           const FileServer& serve) {
  const bool head_only = request.method == "HEAD";
  if (request.method != "GET" && !head_only) return refuse(405, "method not allowed");
  // Another name for this address (a rebinding name) is not this window.
  if (request.host != "127.0.0.1:" + std::to_string(port)) return refuse(403, "forbidden");
  if (!request.target.starts_with("/")) return refuse(400, "bad request");
  std::string_view target = request.target;
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view{};
  if (path == kEnterPath) {
    std::string_view key = query.starts_with("key=") ? query.substr(4) : std::string_view{};
    key = key.substr(0, key.find_first_of("&#"));
    if (!same_secret(key, secret)) return refuse(403, "forbidden");
    return response(303, "", {{"Location", "/index.html"},
                              {"Set-Cookie", std::string(kCookieName) + "=" + secret + "; Path=/; HttpOnly; SameSite=Strict"}},
                    "", head_only);
  }
  if (!same_secret(cookie_value(request.cookie, kCookieName), secret)) return refuse(403, "forbidden");
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  ServedFile file = serve ? serve(path, origin) : ServedFile{500, "text/plain", {}, "no files"};
  return response(file.status, file.content_type, file.headers, file.body, head_only);
}

Result<AssetServer*> AssetServer::start(std::uint16_t port, FileServer serve) {
#ifdef _WIN32
  static const bool wsa_ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!wsa_ready) return make_error("the network layer could not be started");
  Socket s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == kNoSocket) return make_error("no socket for the page's files: " + socket_error());
  // No other socket may bind this port beside ours, whatever its options.
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
#else
  Socket s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s == kNoSocket) return make_error("no socket for the page's files: " + socket_error());
  // The server closes each connection first, so the last run leaves them in
  // TIME_WAIT on this port for a minute; SO_REUSEADDR lets the next run bind
  // past those. On Linux it still refuses a port another socket listens on
  // (only SO_REUSEPORT, never set here, would share it).
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0) {
    std::string why = socket_error();
    close_socket(s);
    return make_error("the page's port 127.0.0.1:" + std::to_string(port) + " is not free: " + why);
  }
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  return static_cast<AssetServer*>(new Server(s, ntohs(addr.sin_port), std::move(serve)));
}

}  // namespace nalvo::shell::webview
