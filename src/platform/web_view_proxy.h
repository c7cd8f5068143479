// The proxies a web view of the program is given: the environment's, named
// as curl reads them (http_proxy, https_proxy, all_proxy, no_proxy, each in
// either letter case), with this machine's own addresses always sent direct.
// A proxy elsewhere cannot reach the user's loopback, and one that answers
// for it would see the page's tokens in the clear.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nalvo::platform {

struct WebViewProxy {
  // No proxy at all: every address goes direct.
  bool direct = true;
  // For every scheme without one of its own (all_proxy); empty for none.
  std::string default_uri;
  // {"http", uri}, {"https", uri}: the scheme's own proxy.
  std::vector<std::pair<std::string, std::string>> by_scheme;
  // Hosts asked for without a proxy, in the form of GLib's simple proxy
  // resolver: no_proxy's entries, then "localhost", "127.0.0.0/8" and "::1".
  std::vector<std::string> ignore_hosts;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// From the variables `lookup` gives; a variable set empty counts as unset.
// no_proxy "*" sends everything direct. A proxy written without a scheme
// ("proxy:3128") is an http one, as curl reads it.
WebViewProxy web_view_proxy(const EnvLookup& lookup);

// From the program's own environment.
WebViewProxy web_view_proxy_from_environment();

}  // namespace nalvo::platform
