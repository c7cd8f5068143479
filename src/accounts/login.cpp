#include "accounts/login.h"

#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "accounts/login_pages.h"
#include "accounts/settings.h"
#include "accounts/text.h"
#include "common/percent_decode.h"
#include "log/log.h"
#include "common/web_address.h"
#include "platform/accept_asio.h"
#include "platform/secure_random.h"
#include "platform/socket.h"

namespace nalvo::accounts {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
const auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

constexpr std::size_t kReadChunk = 2048;
constexpr std::size_t kHeadLimit = 65536;

std::mutex& port_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::optional<std::uint16_t>& port_slot() {
  static auto* p = new std::optional<std::uint16_t>;
  return *p;
}

// Sign-in lines go to standard error only, never to the log file.
void auth_line(const std::string& text) { log::print(text); }

std::string before_query(const std::string& target) { return target.substr(0, target.find('?')); }

bool starts_with_nocase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::string to_hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::optional<std::string> opt_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// ---- request parsing ----

std::string form_decode(std::string_view s) { return utf8_lossy(percent_decode(s, Plus::Space)); }

// The value of the first pair whose decoded key is `key`.
std::optional<std::string> parse_query_param(std::string_view query, const std::string& key) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t amp = query.find('&', pos);
    std::string_view pair = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      std::string k = form_decode(pair.substr(0, eq));
      if (k == key) return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return std::nullopt;
}

// Items of the first line, split at runs of Unicode white space.
std::vector<std::string> first_line_items(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::string> items;
  std::string cur;
  for_each_code_point(line, [&](char32_t cp, std::size_t at, std::size_t len) {
    if (is_unicode_white_space(cp)) {
      if (!cur.empty()) items.push_back(std::move(cur)), cur.clear();
    } else {
      cur.append(line, at, len);
    }
  });
  if (!cur.empty()) items.push_back(std::move(cur));
  return items;
}

// The Host header's value, trimmed; nullopt when there is none or several.
std::optional<std::string> host_header(const std::string& text) {
  std::optional<std::string> found;
  std::size_t pos = text.find('\n');
  while (pos != std::string::npos && pos + 1 < text.size()) {
    std::size_t end = text.find('\n', pos + 1);
    std::string line = text.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;  // end of the head
    std::size_t colon = line.find(':');
    if (colon != std::string::npos && starts_with_nocase(line.substr(0, colon), "host") && colon == 4) {
      if (found) return std::nullopt;
      found = trim_ws(line.substr(colon + 1));
    }
    pos = end;
  }
  return found;
}

struct Target {
  std::string path;
  std::string query;
};

// Origin form, or absolute form naming this listener; nullopt otherwise.
std::optional<Target> parse_callback_target(std::string target, std::uint16_t port) {
  target = trim_ws(target);
  if (target.empty()) return std::nullopt;
  if (starts_with_nocase(target, "http://") || starts_with_nocase(target, "https://")) {
    std::string own = "http://127.0.0.1:" + std::to_string(port);
    if (!starts_with_nocase(target, own)) return std::nullopt;
    target = target.substr(own.size());
    if (target.empty()) target = "/";
    if (target[0] != '/' && target[0] != '?') return std::nullopt;
    if (target[0] == '?') target = "/" + target;
  }
  if (target[0] != '/') return std::nullopt;
  std::string no_fragment = target.substr(0, target.find('#'));
  std::size_t q = no_fragment.find('?');
  Target t;
  t.path = no_fragment.substr(0, q);
  if (q != std::string::npos) t.query = no_fragment.substr(q + 1);
  return t;
}

// ---- the sign-in ----

// The user's own connections read at once. Past this, the oldest of them
// still sending its request is dropped for the new one, so no number of
// silent or slow clients keeps the browser's callback waiting. Those whose
// peer is not told yet (Windows) have as many places of their own: a
// stranger's connection never pushes out one of the user's.
constexpr std::size_t kMaxConnections = 32;

struct Outcome {
  bool ok = false;
  std::optional<std::string> trace_id;
  bool has_google = false;
  std::string error;
  ErrorKind kind = ErrorKind::Failed;
};

enum class Ended { No, Deadline, Superseded };

using Socket = std::shared_ptr<tcp::socket>;

// All members are touched on `strand` only.
struct Signin : std::enable_shared_from_this<Signin> {
  Signin(asio::io_context& io, tcp::acceptor acc)
      : strand(asio::make_strand(io)), acceptor(std::move(acc)), deadline(strand), settled(strand) {
    settled.expires_at(asio::steady_timer::time_point::max());
  }
  Strand strand;
  tcp::acceptor acceptor;
  asio::steady_timer deadline;
  asio::steady_timer settled;  // cancelled once `outcome` is set or the sign-in is ended
  std::set<Socket> open;       // every connection being served
  std::list<Socket> reading;   // the user's still reading their request, oldest first
  std::list<Socket> untold;    // the same, for those whose peer is not told yet
  bool completing = false;     // a usable callback is being saved: it decides the outcome
  std::optional<Outcome> outcome;
  Ended ended = Ended::No;
  bool finished = false;

  LoginEnv env;
  std::uint16_t port = 0;
  std::string trace_id;
  std::string callback_shown;  // the callback address without its query
  std::string env_key;
  std::string account;
  bool zh = false;

  std::unique_ptr<platform::PeerUsers> system_peers;  // when env.peers is null
  platform::PeerUsers* peers = nullptr;
  bool told_of_strangers = false;

  // Connections whose peer is to be told, waiting for the checker, and
  // whether it has some of them now. Each round takes all that wait.
  struct PeerCheck {
    explicit PeerCheck(Strand& strand) : told(strand, asio::steady_timer::time_point::max()) {}
    platform::TcpConnection ends;
    platform::PeerUser who = platform::PeerUser::Unknown;  // the answer,
    asio::steady_timer told;                               // cancelled once it is in
  };
  std::vector<std::shared_ptr<PeerCheck>> to_check;
  bool checking = false;
};

void close_socket(tcp::socket& s) {
  boost::system::error_code ec;
  s.shutdown(tcp::socket::shutdown_both, ec);
  s.close(ec);
}

// Stops accepting and drops every connection; the server then returns. A
// newer sign-in leaves one whose token is being saved to finish; the deadline
// does not wait for a save (a keyring prompt may never be answered).
void end_signin(Signin& si, Ended why) {
  if (si.finished || si.ended != Ended::No) return;
  if (si.completing && why != Ended::Deadline) return;
  si.ended = why;
  boost::system::error_code ignored;
  si.acceptor.close(ignored);
  for (const auto& c : si.open) close_socket(*c);
  si.settled.cancel();
}

// The sign-in that a new "start_login_flow" ends; guarded by port_mutex().
std::weak_ptr<Signin>& current_signin() {
  static auto* p = new std::weak_ptr<Signin>;
  return *p;
}

asio::thread_pool& save_pool() {
  static auto* p = new asio::thread_pool(2);
  return *p;
}

// Where the peers are told, apart from the saves: a flood of strangers'
// connections never holds up a token's save.
asio::thread_pool& check_pool() {
  static auto* p = new asio::thread_pool(1);
  return *p;
}

// Hands every connection waiting to be told to the checker in one round,
// unless a round is under way: that one starts the next when it is done. So a
// connection waits for at most the round before its own, however many came
// before it (a round costs one small question per connection on Linux, one
// read of the table on Windows).
void start_checks(const std::shared_ptr<Signin>& si) {
  if (si->checking || si->to_check.empty()) return;
  si->checking = true;
  auto round = std::make_shared<std::vector<std::shared_ptr<Signin::PeerCheck>>>(std::move(si->to_check));
  si->to_check.clear();
  asio::post(check_pool(), [si, round] {
    std::vector<platform::TcpConnection> ends;
    ends.reserve(round->size());
    for (const auto& c : *round) ends.push_back(c->ends);
    auto users = si->peers->users_of_peers(ends);
    users.resize(ends.size(), platform::PeerUser::Unknown);
    asio::post(si->strand, [si, round, users = std::move(users)] {
      si->checking = false;
      for (std::size_t i = 0; i < round->size(); ++i) {
        (*round)[i]->who = users[i];
        (*round)[i]->told.cancel();
      }
      start_checks(si);
    });
  });
}

// Whose program is at the other end of the connection; Unknown without its ends.
asio::awaitable<platform::PeerUser> check_peer(std::shared_ptr<Signin> si,
                                               std::optional<platform::TcpConnection> ends) {
  if (!ends) co_return platform::PeerUser::Unknown;
  auto check = std::make_shared<Signin::PeerCheck>(si->strand);
  check->ends = *ends;
  si->to_check.push_back(check);
  start_checks(si);
  co_await check->told.async_wait(kTuple);
  co_return check->who;
}

// Writes the whole response; failures are ignored.
asio::awaitable<void> respond(tcp::socket& s, const std::string& text) {
  co_await asio::async_write(s, asio::buffer(text), kTuple);
}

// Reads the request head: until CR LF CR LF, the end of the stream, the size
// limit or the read time-out; nullopt on a read failure before any byte.
asio::awaitable<std::optional<std::string>> read_http_request(tcp::socket& s) {
  std::string buf;
  char chunk[kReadChunk];
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(chunk), kTuple);
    bool end_of_stream = ec == asio::error::eof || (!ec && n == 0);
    if (end_of_stream && !buf.empty()) break;
    if (ec || n == 0) co_return std::nullopt;  // an error, or the end before any byte
    buf.append(chunk, n);
    if (buf.find("\r\n\r\n") != std::string::npos || buf.size() >= kHeadLimit) break;
  }
  co_return utf8_lossy(buf);
}

// The connection's two ends, for telling whose program is at the other.
std::optional<platform::TcpConnection> connection_ends(tcp::socket& sock) {
  boost::system::error_code ec1, ec2;
  auto local = sock.local_endpoint(ec1);
  auto remote = sock.remote_endpoint(ec2);
  if (ec1 || ec2 || !local.address().is_v4() || !remote.address().is_v4()) return std::nullopt;
  platform::TcpConnection c;
  c.local = {local.address().to_v4().to_uint(), local.port()};
  c.remote = {remote.address().to_v4().to_uint(), remote.port()};
  return c;
}

void refuse_stranger(Signin& si, tcp::socket& sock) {
  if (!si.told_of_strangers)
    auth_line("[auth] callback connection from another user's program closed unanswered (later ones are not logged)");
  si.told_of_strangers = true;
  close_socket(sock);
}

// One connection, from its request to its answer. A usable callback sets the
// sign-in's outcome.
asio::awaitable<void> serve_connection(std::shared_ptr<Signin> si, Socket conn) {
  struct Forget {
    Signin& si;
    Socket conn;
    ~Forget() {
      si.open.erase(conn);
      si.reading.remove(conn);
      si.untold.remove(conn);
    }
  } forget{*si, conn};
  tcp::socket& sock = *conn;

  // Told first, before it may take a reading place: another user's
  // connection is closed at once and never pushes the user's own out. So is
  // one that cannot be told where the owner shows at once: closed already,
  // as a connect-and-close loop's are.
  const auto ends = connection_ends(sock);
  platform::PeerUser who = co_await check_peer(si, ends);
  if (!sock.is_open() || si->ended != Ended::No) co_return;
  if (who == platform::PeerUser::Other) co_return refuse_stranger(*si, sock);
  if (who == platform::PeerUser::Unknown && si->peers->tells_at_once()) co_return refuse_stranger(*si, sock);
  std::list<Socket>& places = who == platform::PeerUser::Same ? si->reading : si->untold;
  if (places.size() >= kMaxConnections) {
    close_socket(*places.front());
    places.pop_front();
  }
  places.push_back(conn);

  // Each connection has its own read time-out.
  asio::steady_timer read_timer(si->strand);
  read_timer.expires_after(si->env.read_timeout);
  read_timer.async_wait([weak = std::weak_ptr<tcp::socket>(conn)](const boost::system::error_code& ec) {
    auto s = weak.lock();
    if (!ec && s) {
      boost::system::error_code ignored;
      s->cancel(ignored);
    }
  });
  auto text = co_await read_http_request(sock);
  read_timer.cancel();
  places.remove(conn);
  // Dropped for a newer connection, or the sign-in has ended.
  if (!sock.is_open() || si->ended != Ended::No) co_return;
  // Under Wine a socket's owner shows only after it has sent something: not
  // told before, it is asked again now that the request is in.
  if (who == platform::PeerUser::Unknown) {
    who = co_await check_peer(si, ends);
    if (!sock.is_open() || si->ended != Ended::No) co_return;
    if (who != platform::PeerUser::Same) co_return refuse_stranger(*si, sock);
  }

  auto answer_waiting = [&]() -> asio::awaitable<void> {
    co_await respond(sock, simple_response("HTTP/1.1 200 OK", "text/html; charset=utf-8", waiting_page()));
    close_socket(sock);
  };
  if (!text) co_return co_await answer_waiting();
  auto items = first_line_items(*text);
  if (items.size() < 2) co_return co_await answer_waiting();
  const std::string& target = items[1];
  auth_line("[auth] callback request target=" + before_query(target));
  if (target.rfind("/favicon.ico", 0) == 0) {
    co_await respond(sock, simple_response("HTTP/1.1 204 No Content", "text/plain", ""));
    close_socket(sock);
    co_return;
  }
  auto parsed = parse_callback_target(target, si->port);
  if (!parsed) {
    auth_line("[auth] invalid callback request target format: " + before_query(target));
    co_return co_await answer_waiting();
  }
  const std::string own_host = "127.0.0.1:" + std::to_string(si->port);
  auto host = host_header(*text);
  if (items[0] != "GET" || parsed->path != "/auth/login" || !host || *host != own_host) {
    auth_line("[auth] callback request refused (only GET /auth/login on " + own_host + " counts), continue waiting");
    co_return co_await answer_waiting();
  }
  std::string token = trim_ws(parse_query_param(parsed->query, "token").value_or(""));
  auto trace = parse_query_param(parsed->query, "trace_id");
  auto google = parse_query_param(parsed->query, "google_access_token");
  if (token.empty() || !trace || !constant_time_equal(trim_ws(*trace), si->trace_id)) {
    auth_line("[auth] callback received without token, continue waiting");
    co_return co_await answer_waiting();
  }
  // A second usable callback while the first is saved (a reload) waits.
  if (si->completing) co_return co_await answer_waiting();
  si->completing = true;
  boost::system::error_code ignored;
  si->acceptor.close(ignored);
  std::string google_token = google ? trim_ws(*google) : std::string();
  bool has_google = !google_token.empty();

  // The store may wait on the disk or the keyring: off the runtime's threads.
  co_await asio::post(asio::bind_executor(save_pool(), asio::use_awaitable));
  Status saved = si->env.store->set(si->account, token);
  if (saved.ok() && has_google) (void)si->env.store->set(keychain_google_account_for_env(si->env_key), google_token);
  co_await asio::post(asio::bind_executor(si->strand, asio::use_awaitable));

  if (si->ended != Ended::No) {
    // The deadline has ended the sign-in and reported it; the browser's
    // connection is closed. Only the log hears how the save went.
    auth_line(saved.ok() ? "[auth] callback token persisted after the sign-in had timed out, env=" + si->env_key +
                               ", account=" + si->account
                         : "[auth] callback token save failed after the sign-in had timed out: " + saved.error());
    co_return;
  }
  if (!saved.ok()) {
    co_await respond(sock, simple_response("HTTP/1.1 500 Internal Server Error", "text/html; charset=utf-8",
                                           login_error_page(si->zh)));
    close_socket(sock);
    si->outcome = Outcome{false, std::nullopt, false, "failed to persist login token: " + saved.error(), saved.failure().kind};
  } else {
    auth_line("[auth] callback token persisted, env=" + si->env_key + ", locale=" + (si->zh ? "zh" : "en") +
              ", account=" + si->account + ", has_google_token=" + (has_google ? "true" : "false"));
    co_await respond(sock, simple_response("HTTP/1.1 200 OK", "text/html; charset=utf-8", login_result_page(si->zh)));
    close_socket(sock);
    si->outcome = Outcome{true, si->trace_id, has_google, {}};
  }
  si->settled.cancel();
}

// Accepts connections and serves each on its own until a usable callback has
// decided the outcome; Outcome{} when the sign-in was ended first.
asio::awaitable<Outcome> serve_login_callback(std::shared_ptr<Signin> si) {
  for (;;) {
    auto conn = std::make_shared<tcp::socket>(si->strand);
    auto aec = co_await platform::accept_uninherited(si->acceptor, *conn);
    if (si->ended != Ended::No) co_return Outcome{};
    if (si->completing) {
      close_socket(*conn);
      break;
    }
    if (aec) {
      if (aec == asio::error::would_block || aec == asio::error::try_again || aec == asio::error::connection_aborted ||
          aec == asio::error::interrupted)
        continue;
      co_return Outcome{false, std::nullopt, false, "login callback accept failed: " + aec.message()};
    }
    si->open.insert(conn);
    asio::co_spawn(si->strand, serve_connection(si, conn), asio::detached);
  }
  if (!si->outcome) co_await si->settled.async_wait(kTuple);
  co_return si->outcome.value_or(Outcome{});
}

asio::awaitable<void> wait_for_login_callback(std::shared_ptr<Signin> si) {
  auth_line("[auth] waiting login callback on " + si->callback_shown + " (env=" + si->env_key +
            ", account=" + si->account + ")");
  si->deadline.expires_after(si->env.deadline);
  si->deadline.async_wait([si](const boost::system::error_code& ec) {
    if (!ec) end_signin(*si, Ended::Deadline);
  });
  Outcome out = co_await serve_login_callback(si);
  si->finished = true;
  si->deadline.cancel();
  boost::system::error_code ignored;
  si->acceptor.close(ignored);
  for (const auto& c : si->open) close_socket(*c);

  if (out.ok) {
    auth_line(std::string("[auth] login callback success, has_google_token=") + (out.has_google ? "true" : "false"));
    si->env.emit("auth:login-callback",
                 {{"traceId", out.trace_id ? nlohmann::json(*out.trace_id) : nlohmann::json(nullptr)},
                  {"hasGoogleToken", out.has_google}});
  } else if (si->ended == Ended::Superseded) {
    // The page started the newer sign-in and waits for that one only.
    auth_line("[auth] login callback listener closed: a newer sign-in replaced it");
  } else if (si->ended == Ended::Deadline) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(si->env.deadline).count();
    std::string msg = "login callback timeout after " + std::to_string(secs) + " seconds";
    auth_line("[auth] " + msg);
    si->env.emit("auth:login-error", {{"message", msg}});
  } else {
    auth_line("[auth] login callback failed: " + out.error);
    si->env.emit("auth:login-error", {{"message", out.error}, {"kind", error_kind_name(out.kind)}});
  }
}

// Bound by the platform's seam: no child process inherits the listener (the
// browser the opener starts, an engine, a helper run meanwhile), which would
// hold the port, and queue connections nobody takes, after the sign-in has
// let it go. A port in TIME_WAIT is bound again; one that another socket
// listens on never is.
Result<tcp::acceptor> bind_on(asio::io_context& io, std::uint16_t port) {
  auto socket = platform::listen_on_loopback(port);
  if (!socket) return make_error(socket.error());
  tcp::acceptor acc(io);
  boost::system::error_code ec;
  acc.assign(tcp::v4(), static_cast<tcp::acceptor::native_handle_type>(socket->handle), ec);
  if (ec) {
    platform::close_loopback_socket(socket->handle);
    return make_error(ec.message());
  }
  return acc;
}

struct Bound {
  tcp::acceptor acceptor;
  std::uint16_t port;
};

Result<Bound> bind_login_callback_listener(asio::io_context& io) {
  std::optional<std::uint16_t> stored;
  {
    std::lock_guard l(port_mutex());
    stored = port_slot();
  }
  if (stored) {
    auto a = bind_on(io, *stored);
    if (a.ok()) return Bound{std::move(a).value(), *stored};
    auth_line("[auth] reuse callback port " + std::to_string(*stored) + " failed (" + a.error() +
              "), fallback to ephemeral");
  }
  auto a = bind_on(io, 0);
  if (!a.ok()) return make_error("failed to open login callback listener: " + a.error());
  boost::system::error_code ec;
  auto ep = a.value().local_endpoint(ec);
  if (ec) return make_error("failed to read callback listener address: " + ec.message());
  {
    std::lock_guard l(port_mutex());
    port_slot() = ep.port();
  }
  return Bound{std::move(a).value(), ep.port()};
}

}  // namespace

std::optional<std::uint16_t> remembered_login_callback_port() {
  std::lock_guard l(port_mutex());
  return port_slot();
}

std::string normalize_cloud_web_url(const std::optional<std::string>& url) {
  std::string t = trim_ws(url.value_or(""));
  if (t.empty()) return kDefaultCloudWebBase;
  if (t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0) return t;
  return "https://" + t;
}

std::string form_urlencode(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += d[c >> 4];
      out += d[c & 15];
    }
  }
  return out;
}

Result<nlohmann::json> start_login_flow(const LoginEnv& env, const nlohmann::json& args) {
  auto bound = bind_login_callback_listener(*env.io);
  if (!bound.ok()) return make_error(bound.error());
  auto& acceptor = bound.value().acceptor;
  std::uint16_t port = bound.value().port;

  auto locale = opt_arg(args, "locale");
  bool zh = locale && locale->size() == 2 && ((*locale)[0] | 0x20) == 'z' && ((*locale)[1] | 0x20) == 'h';

  const std::string base_text = normalize_cloud_web_url(opt_arg(args, "cloudWebUrl"));
  auto base = parse_web_address(base_text);
  if (!base) return make_error("invalid cloud web url: " + base.error().message());
  boost::urls::url base_url(*base);
  if (!base_url.has_authority() || base_url.encoded_host().empty())
    return make_error("invalid cloud web url: the address names no host");
  if (!is_allowed_web_address(base_text))
    return make_error("invalid cloud web url: it must use https (plain http only for 127.0.0.1, [::1] or localhost)");
  if (base_url.encoded_path().empty()) base_url.set_path("/");
  boost::urls::url login(base_url);
  login.set_path("/auth/login");
  login.remove_query();
  login.remove_fragment();
  std::string login_shown(login.buffer());

  auto random = platform::secure_random_bytes(16);
  if (!random.ok()) return make_error("failed to build callback url: " + random.error());
  std::string trace = to_hex(random.value());
  std::string callback_base = "http://127.0.0.1:" + std::to_string(port) + "/auth/login";
  std::string callback = callback_base + "?trace_id=" + form_urlencode(trace);
  login.set_encoded_query("toClient=" + form_urlencode(callback));

  std::string env_key = normalize_env_key(opt_arg(args, "envKey"));
  std::string account = keychain_auth_token_account_for_env(env_key);
  auth_line("[auth] start_login_flow env=" + env_key + " locale=" + (zh ? "zh" : "en") + " account=" + account +
            " cloud_base=" + std::string(base_url.buffer()) + " login_url=" + login_shown +
            " callback=" + callback_base);

  std::string address(login.buffer());
  auto opened = env.open(address);
  if (!opened.ok()) return make_error(opened.error());

  auto si = std::make_shared<Signin>(*env.io, std::move(acceptor));
  si->env = env;
  si->port = port;
  si->trace_id = trace;
  si->callback_shown = callback_base;
  si->env_key = env_key;
  si->account = account;
  si->zh = zh;
  si->peers = env.peers;
  if (!si->peers) {
    si->system_peers = platform::make_system_peer_users();
    si->peers = si->system_peers.get();
  }
  // Only the newest sign-in may complete: an older tab must not write its token over this one's.
  std::shared_ptr<Signin> older;
  {
    std::lock_guard l(port_mutex());
    older = current_signin().lock();
    current_signin() = si;
  }
  // (Sign-ins on another runtime, as in tests, are left alone.)
  if (older && &older->strand.context() == static_cast<asio::execution_context*>(env.io))
    asio::post(older->strand, [older] { end_signin(*older, Ended::Superseded); });
  asio::co_spawn(si->strand, wait_for_login_callback(si), asio::detached);
  return nlohmann::json(nullptr);
}

}  // namespace nalvo::accounts
