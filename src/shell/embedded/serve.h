// Serving the page's files to the window from the compiled-in table.
// Called by the web view's scheme handler for every request of the window.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/embedded/assets.h"

namespace nalvo::embedded {

struct Response {
  int status = 200;
  std::string content_type;
  // Extra headers in order: "Content-Security-Policy" for pages,
  // "Access-Control-Allow-Origin" always.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the named header (exact name), or null.
  const std::string* header(std::string_view name) const;
};

// Whether "\" separates path components on this platform (Windows).
bool backslash_separates_by_default();

struct ServeOptions {
  std::string_view policy;  // the configured content security policy
  std::string_view origin;  // the window's own origin, e.g. "nalvo://localhost"
  bool backslash_separates = backslash_separates_by_default();
  // Gets one line per candidate that missed; may be empty.
  std::function<void(const std::string&)> debug_log;
  // Gets the text of every answer that is an error (status 500); may be empty.
  std::function<void(const std::string&)> error_log;
};

// Answers a request for path (the URL's path, percent-encoded, without query
// or fragment). Tries the key, key + ".html", then key + "/index.html". A path
// that names none of the files is answered 404 with a page that sends the
// window to "/index.html" and loads nothing. A found entry that cannot be
// unpacked is answered 500, as is a table without "/index.html". Every call
// unpacks anew; thread-safe.
Response serve(const Assets& assets, std::string_view path, const ServeOptions& options);

// The table key for a request path, or the path that the key is formed from:
// exposed for tests. E.g. "/a%2Db/" -> "/a-b", "" -> "/index.html".
std::string key_for_path(std::string_view path, bool backslash_separates);

// "text/html", "text/javascript", "text/css", ... by the key's extension.
std::string_view content_type_for(std::string_view key);

}  // namespace nalvo::embedded
