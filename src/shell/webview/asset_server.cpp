/*
 * Serves the page's files over HTTP on the loopback address, with coroutines on one detached
 * thread. Each connection carries one request: its head is read under a time limit, parsed, passed
 * to answer_request, and the socket is closed after the answer. A window first opens the entry
 * address with a one-use key and receives a cookie, which every other path requires before the
 * FileServer is asked. HTML sent in answer to a GET carries a new page key that can be redeemed
 * once. Entry keys and page keys have separate mutexes, as they are also reached from outside that
 * thread.
 */
#include "shell/webview/asset_server.h"

#include <algorithm>
#include <charconv>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/accept_asio.h"
#include "platform/env.h"
#include "platform/socket.h"
#include "shell/embedded/policy.h"

namespace nalvo::shell::webview {
namespace {

namespace asio = boost::asio;

// Changes ASCII letters only and keeps the length, so a position found in the lowered copy is
// valid in the original. with_page_key depends on that.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return out;
}

// The result is a view into the caller's text and must not outlive it.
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
    // Other statuses fall into two groups: 502 gives "Internal Server Error", 418 gives "Unknown".
    default: return status >= 500 ? "Internal Server Error" : "Unknown";
  }
}

// For HEAD the body is left off, but Content-Length still states the size of the body passed in.
// An empty content type writes no such header, as the redirect needs.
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
  // Takes one part up to each semicolon, and the first match wins. Only the first equals sign
  // splits a part: asked for b in "a=1; b=x=y", this returns "x=y".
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
  // Two empty texts do not match either, so a missing cookie or key is never accepted as equal to
  // an empty one.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

using tcp = asio::ip::tcp;
using Socket = std::shared_ptr<tcp::socket>;
// With this token an awaited operation returns its error code as a value instead of throwing, so
// each caller has to look at it.
const auto kTuple = asio::as_tuple(asio::use_awaitable);

// An answer still unsent after this goes: its reader has stopped reading.
constexpr std::chrono::seconds kAnswerLimit{60};
constexpr std::size_t kHeadLimit = 32 * 1024;

// Closing also cancels operations pending on the socket, which is how a coroutine waiting in a
// read or write is woken.
void close_socket(tcp::socket& s) {
  boost::system::error_code ignored;
  s.close(ignored);
}

// Closes the socket once the timer runs out, unless it is set again or the
// socket has gone.
void close_when_due(asio::steady_timer& timer, std::chrono::seconds after, const Socket& s) {
  // Setting a new time cancels a wait still pending, whose handler then receives an error and does
  // nothing. The weak pointer keeps the timer from holding the socket alive.
  timer.expires_after(after);
  timer.async_wait([weak = std::weak_ptr<tcp::socket>(s)](const boost::system::error_code& ec) {
    if (auto socket = weak.lock(); !ec && socket) close_socket(*socket);
  });
}

// Every connection is served on the one thread that runs io_, so a crowd of
// them costs a socket each, never a thread.
class Server final : public AssetServer {
 public:
  Server(platform::LoopbackSocket socket, FileServer serve)
      : acceptor_(io_), port_(socket.port), serve_(std::move(serve)) {
    // The keys are set and the accept loop is queued before the thread starts, so no lock is
    // needed here.
    keys_.key = embedded::fresh_nonce() + embedded::fresh_nonce();
    keys_.cookie = embedded::fresh_nonce() + embedded::fresh_nonce();
    acceptor_.assign(tcp::v4(), static_cast<tcp::acceptor::native_handle_type>(socket.handle));
    asio::co_spawn(io_, accept_loop(), asio::detached);
    // Lives as long as the process, as the window it serves.
    std::thread([this] { io_.run(); }).detach();
  }
  std::uint16_t port() const override { return port_; }
  const std::string& cookie() const override { return keys_.cookie; }
  // Opens the entry address for one more use under a new key; an older key stops working. The
  // cookie stays, so a page that already entered carries on. The URL is built from the local copy,
  // outside the lock.
  std::string reentry_url() override {
    std::string key = embedded::fresh_nonce() + embedded::fresh_nonce();
    {
      std::lock_guard lock(keys_mu_);
      keys_.key = key;
      keys_.entered = false;
    }
    return origin() + std::string(kEnterPath) + "?key=" + key;
  }
  bool redeem_page_key(std::string_view key) override { return pages_.redeem(key); }

 private:
  const std::string& entry_key() const override { return keys_.key; }

  // The list must not be empty. The closed socket's read ends with an error, after which
  // serve_connection finds it closed and returns without an answer.
  void drop_oldest_reading() {
    close_socket(*reading_.front());
    reading_.pop_front();
  }

  asio::awaitable<void> accept_loop() {
    asio::steady_timer pause(io_);
    auto backoff = std::chrono::milliseconds(10);
    for (;;) {
      auto s = std::make_shared<tcp::socket>(io_);
      auto ec = co_await platform::accept_uninherited(acceptor_, *s);
      // These errors concern a single connection or attempt, not the acceptor, so the loop accepts
      // again without a pause.
      if (ec == asio::error::connection_aborted || ec == asio::error::interrupted || ec == asio::error::would_block ||
          ec == asio::error::try_again)
        continue;
      if (ec) {
        // Out of descriptors, most likely: the connection stays queued, so
        // trying again at once would only spin. One of ours still reading
        // gives its descriptor back; with none, wait a little longer each time.
        if (!reading_.empty()) {
          drop_oldest_reading();
          continue;
        }
        pause.expires_after(backoff);
        co_await pause.async_wait(kTuple);
        // The waits run 10, 20, 40, 80, 160, 320 and then 500 ms, and the next successful accept
        // sets them back to 10.
        backoff = std::min(backoff * 2, std::chrono::milliseconds(500));
        continue;
      }
      backoff = std::chrono::milliseconds(10);
      // Room is made before the new socket is added. Connections already being answered have left
      // the list and are not counted.
      if (reading_.size() >= kMaxReading) drop_oldest_reading();
      reading_.push_back(s);
      asio::co_spawn(io_, serve_connection(s), asio::detached);
    }
  }

  // The socket is taken by value so that the coroutine's frame shares ownership of it across every
  // suspension.
  asio::awaitable<void> serve_connection(Socket s) {
    // One limit for the whole request, however slowly its bytes come.
    asio::steady_timer due(io_);
    close_when_due(due, kRequestLimit, s);
    std::string head;
    char buf[4096];
    bool whole = false;
    for (;;) {
      auto [ec, n] = co_await s->async_read_some(asio::buffer(buf), kTuple);
      if (ec) break;
      head.append(buf, n);
      // Searches all that has come so far, not just the new bytes, because the blank line may be
      // split between two reads.
      if (head.find("\r\n\r\n") != std::string::npos) {
        whole = true;
        break;
      }
      // Tested after the search, so a head completed by this read is accepted even beyond the
      // limit: at most 32767 + 4096 = 36863 bytes.
      if (head.size() >= kHeadLimit) break;
    }
    // Leaves the list before answering, so that drop_oldest_reading cannot cut off an answer under
    // way. If the socket was already dropped, this removes nothing.
    reading_.remove(s);
    // Dropped for a newer connection, or out of time.
    if (!s->is_open()) co_return;
    std::string answer;
    if (!whole) {
      // A peer that sent nothing at all gets no answer; one that sent part of a head gets a 400.
      if (!head.empty()) answer = refuse(400, "bad request");
    } else if (auto request = parse_request(head)) {
      // Held for the whole answer because the entry key and its used mark are read and changed
      // together. The FileServer runs under this lock too, so it must not call reentry_url, which
      // takes the same mutex.
      std::lock_guard lock(keys_mu_);
      answer = answer_request(*request, port_, keys_, pages_, serve_);
    } else {
      answer = refuse(400, "bad request");
    }
    if (!answer.empty()) {
      // Setting the same timer again replaces the request's limit with the answer's.
      close_when_due(due, kAnswerLimit, s);
      co_await asio::async_write(*s, asio::buffer(answer), kTuple);
    }
    // The sending side is ended first so that the reader sees the end of the answer. An error is
    // of no use here, as the socket closes next.
    boost::system::error_code ignored;
    s->shutdown(tcp::socket::shutdown_send, ignored);
    due.cancel();
    close_socket(*s);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::mutex keys_mu_;
  EntryKeys keys_;  // under keys_mu_ once io_ runs (the cookie never changes)
  PageKeys pages_;
  FileServer serve_;
  std::list<Socket> reading_;  // still reading their request, oldest first; io_'s thread
};

}  // namespace

std::uint16_t per_user_port() {
  const std::string user = platform::user_key();
  // FNV-1a: stable across runs and builds, unlike std::hash.
  std::uint32_t h = 2166136261u;
  // The multiplication wraps at 32 bits by design. The remainder then picks one of 10000 ports: a
  // hash of 123456789 gives 20000 + 6789 = 26789.
  for (unsigned char c : user) h = (h ^ c) * 16777619u;
  // Below both systems' ephemeral ranges (Windows 49152+, Linux 32768+).
  return static_cast<std::uint16_t>(20000 + h % 10000);
}

std::uint16_t page_port() {
  // The setting counts only if the whole text is a decimal number from 1 to 65535. "8080" is used,
  // while "8080x", "0" and "70000" fall back to the port derived from the user.
  if (auto text = platform::get_env("NALVO_PAGE_PORT")) {
    unsigned long value = 0;
    const char* first = text->data();
    const auto [end, ec] = std::from_chars(first, first + text->size(), value);
    if (ec == std::errc{} && end == first + text->size() && value > 0 && value <= 65535)
      return static_cast<std::uint16_t>(value);
  }
  return per_user_port();
}

std::string AssetServer::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::string AssetServer::entry_url() const { return origin() + std::string(kEnterPath) + "?key=" + entry_key(); }

std::optional<HttpRequest> parse_request(std::string_view head) {
  const auto line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = line.rfind(' ');
  // The method ends at the first space and the version starts after the last, so the target is all
  // that lies between. A line with a single space has no target and is rejected.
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
    // Skips lines without a colon, among them the blank line that ends the head.
    if (colon == std::string_view::npos) continue;
    const std::string name = lower(trim(header.substr(0, colon)));
    const std::string_view value = trim(header.substr(colon + 1));
    // Of repeated Host headers the last one stays, while repeated Cookie headers are joined with
    // "; " so that cookie_value can search them as one.
    if (name == "host") r.host = std::string(value);
    else if (name == "cookie") r.cookie += (r.cookie.empty() ? "" : "; ") + std::string(value);
  }
  return r;
}

std::string PageKeys::issue() {
  std::string key = embedded::fresh_nonce() + embedded::fresh_nonce();
  std::lock_guard lock(mu_);
  keys_.push_back(key);
  // The oldest key makes way, so a page loaded before many others may find its key no longer
  // accepted.
  if (keys_.size() > kKeptPageKeys) keys_.pop_front();
  return key;
}

bool PageKeys::redeem(std::string_view key) {
  std::lock_guard lock(mu_);
  for (auto it = keys_.begin(); it != keys_.end(); ++it) {
    if (same_secret(*it, key)) {
      // Erasing makes the key work once. The iterator is invalid afterwards, so the function
      // returns at once.
      keys_.erase(it);
      return true;
    }
  }
  return false;
}

// Puts the key's meta tag right after the opening head tag, else after the doctype, else at the
// very start. For "<head><title>" the insertion point is 6. The search uses the lowered copy, the
// insertion the original text.
std::string with_page_key(std::string_view html, std::string_view key) {
  const std::string meta = "<meta name=\"" + std::string(kPageKeyMeta) + "\" content=\"" + std::string(key) + "\">";
  const std::string low = lower(html);
  std::size_t at = 0;
  for (std::size_t head = low.find("<head"); head != std::string::npos; head = low.find("<head", head + 1)) {
    // The character after the name tells a head tag from a longer one: "<header>" has an "e" here
    // and is passed over.
    const char next = head + 5 < low.size() ? low[head + 5] : '\0';
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '/') {
      at = low.find('>', head);
      at = at == std::string::npos ? 0 : at + 1;
      break;
    }
  }
  const std::size_t first = low.find_first_not_of(" \t\r\n");
  // Zero means that no complete head tag was found. The doctype must stay first, because browsers
  // switch to quirks mode when a tag precedes it.
  if (at == 0 && first != std::string::npos && low.compare(first, 9, "<!doctype") == 0) {
    at = low.find('>', first);
    at = at == std::string::npos ? 0 : at + 1;
  }
  std::string out(html.substr(0, at));
  out += meta;
  out += html.substr(at);
  return out;
}

// The checks run from method through host and target to the entry key or the cookie, and the first
// failure decides the answer. The caller must hold the lock on keys, since entered is tested and
// set here.
std::string answer_request(const HttpRequest& request, std::uint16_t port, EntryKeys& keys, PageKeys& pages,
                           const FileServer& serve) {
  const bool head_only = request.method == "HEAD";
  if (request.method != "GET" && !head_only) return refuse(405, "method not allowed");
  // Another name for this address (a rebinding name) is not this window.
  if (request.host != "127.0.0.1:" + std::to_string(port)) return refuse(403, "forbidden");
  if (!request.target.starts_with("/")) return refuse(400, "bad request");
  std::string_view target = request.target;
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  // The extra 1 skips the separator: "/a?b=1" gives the path "/a" and the query "b=1".
  std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view{};
  if (path == kEnterPath) {
    std::string_view key = query.starts_with("key=") ? query.substr(4) : std::string_view{};
    key = key.substr(0, key.find_first_of("&#"));
    // A wrong key does not use up the entry, but a HEAD request with the right one does.
    if (keys.entered || !same_secret(key, keys.key)) return refuse(403, "forbidden");
    keys.entered = true;
    return response(303, "", {{"Location", "/index.html"},
                              {"Set-Cookie", std::string(kCookieName) + "=" + keys.cookie + "; Path=/; HttpOnly; SameSite=Strict"}},
                    "", head_only);
  }
  if (!same_secret(cookie_value(request.cookie, kCookieName), keys.cookie)) return refuse(403, "forbidden");
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  ServedFile file = serve ? serve(path, origin) : ServedFile{500, "text/plain", {}, "no files"};
  // HEAD answers issue no key, so they cannot push a kept one out. The body grows before
  // response() measures it, which keeps Content-Length right.
  if (file.status == 200 && !head_only && lower(file.content_type).starts_with("text/html"))
    file.body = with_page_key(file.body, pages.issue());
  return response(file.status, file.content_type, file.headers, file.body, head_only);
}

// Fails with the system's text when the port cannot be listened on. The caller must not delete the
// returned server, as its detached thread goes on using the object's members.
Result<AssetServer*> AssetServer::start(std::uint16_t port, FileServer serve) {
  auto socket = platform::listen_on_loopback(port);
  if (!socket) return make_error("the page's files cannot be served: " + socket.error());
  return static_cast<AssetServer*>(new Server(*socket, std::move(serve)));
}

}  // namespace nalvo::shell::webview
