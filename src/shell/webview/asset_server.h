// Serves the page's files to the web view over loopback HTTP, so the page
// keeps one origin (and with it its web storage) across runs: the port is the
// user's own, bound exclusively before the window navigates, and only the
// window's own requests are answered. The window enters once with a per-run
// key (entry_url), which gives it an HttpOnly cookie of another per-run
// value; any request without that, or whose Host is not this server's own,
// gets 403. Each page it answers carries a key of its own for the bridge
// (PageKeys): a document at the same origin that this server did not answer
// (a proxy's, or one a script made up) has none.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/app_definition.h"

namespace nalvo::shell::webview {

// The same port for the same user on every run, outside the system's
// ephemeral ranges.
std::uint16_t per_user_port();

// The port the program serves its page on: NALVO_PAGE_PORT when it names one
// (tests and a second checkout keep off the user's own), else per_user_port().
std::uint16_t page_port();

class AssetServer {
 public:
  // Binds 127.0.0.1:port (0: any free port, for tests) so that no other
  // socket can share it, and serves on a thread of its own. Fails when the
  // port is held. The server lives as long as the process, like the window.
  static Result<AssetServer*> start(std::uint16_t port, FileServer serve);

  virtual std::uint16_t port() const = 0;
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // Where the window navigates first: sets the cookie and leads to the page.
  // Good for one entry only: the copy a web view keeps in its cache opens
  // nothing.
  std::string entry_url() const;
  // An entry of its own for a window that has lost its page (it was taken
  // to a document that is not one of this server's): a fresh key, good
  // once, which the window gets from the program only; the key before is no
  // longer good. Any thread.
  virtual std::string reentry_url() = 0;
  // The cookie's value, which is not the entry key (for tests).
  virtual const std::string& cookie() const = 0;
  // True once for the key of a page this server answered (kPageKeyMeta):
  // the document holding it is one of the window's own. Any thread.
  virtual bool redeem_page_key(std::string_view key) = 0;

 protected:
  virtual const std::string& entry_key() const = 0;
};

// A local client may be hostile: at most this many connections are read at
// once (past it the oldest still sending its request is dropped), and a
// request must arrive whole within kRequestLimit of its connection.
inline constexpr std::size_t kMaxReading = 64;
inline constexpr std::chrono::seconds kRequestLimit{10};

// The run's secrets: the entry key, good once, and the cookie it hands out.
struct EntryKeys {
  std::string key;
  std::string cookie;
  bool entered = false;
};

// The keys of the pages answered and not yet redeemed, each good once: the
// last kKeptPageKeys, so a page reloaded before it entered leaves nothing
// behind for long. Any thread.
class PageKeys {
 public:
  std::string issue();
  bool redeem(std::string_view key);

 private:
  std::mutex mu_;
  std::deque<std::string> keys_;
};
inline constexpr std::size_t kKeptPageKeys = 8;

// The meta element that carries a page's key, in its head: <meta name=...
// content=key>.
inline constexpr std::string_view kPageKeyMeta = "nalvo-page-key";
// The page with its key's element first in its head (or, without a head
// element, right after the document type, where the parser puts it there).
std::string with_page_key(std::string_view html, std::string_view key);

// One parsed request, and the bytes of the answer to it: exposed for tests.
struct HttpRequest {
  std::string method;
  std::string target;
  std::string host;
  std::string cookie;
};
std::optional<HttpRequest> parse_request(std::string_view head);
std::string answer_request(const HttpRequest& request, std::uint16_t port, EntryKeys& keys, PageKeys& pages,
                           const FileServer& serve);

inline constexpr std::string_view kEnterPath = "/__nalvo/enter";
inline constexpr std::string_view kCookieName = "nalvo_key";

}  // namespace nalvo::shell::webview
