// Serves the page's files to the web view over loopback HTTP, so the page
// keeps one origin (and with it its web storage) across runs: the port is the
// user's own, bound exclusively before the window navigates, and only the
// window's own requests are answered. The window enters with a per-run
// secret once (entry_url), which comes back as an HttpOnly cookie; any
// request without it, or whose Host is not this server's own, gets 403.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/app_definition.h"

namespace nalvo::shell::webview {

// The same port for the same user on every run, outside the system's
// ephemeral ranges.
std::uint16_t per_user_port();

class AssetServer {
 public:
  // Binds 127.0.0.1:port (0: any free port, for tests) so that no other
  // socket can share it, and serves on threads of its own. Fails when the
  // port is held. The server lives as long as the process, like the window.
  static Result<AssetServer*> start(std::uint16_t port, FileServer serve);

  virtual std::uint16_t port() const = 0;
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // Where the window navigates first: sets the secret and leads to the page.
  std::string entry_url() const;
  virtual const std::string& secret() const = 0;
};

// One parsed request, and the bytes of the answer to it: exposed for tests.
struct HttpRequest {
  std::string method;
  std::string target;
  std::string host;
  std::string cookie;
};
std::optional<HttpRequest> parse_request(std::string_view head);
std::string answer_request(const HttpRequest& request, std::uint16_t port, const std::string& secret,
                           const FileServer& serve);

inline constexpr std::string_view kEnterPath = "/__nalvo/enter";
inline constexpr std::string_view kCookieName = "nalvo_key";

}  // namespace nalvo::shell::webview
