#include "platform/web_view_proxy.h"

#include "platform/env.h"

namespace nalvo::platform {
namespace {

std::optional<std::string> either_case(const EnvLookup& lookup, const std::string& lower) {
  std::string upper = lower;
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  for (const std::string& name : {lower, upper}) {
    if (auto v = lookup(name); v && !v->empty()) return v;
  }
  return std::nullopt;
}

// The form GLib's resolver takes: a URI with its scheme. curl's "socks5h"
// (names resolved by the proxy) is GLib's "socks5", which never resolves
// them itself.
std::string proxy_uri(std::string value) {
  if (value.find("://") == std::string::npos) return "http://" + value;
  if (value.starts_with("socks5h://")) return "socks5://" + value.substr(10);
  return value;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

WebViewProxy web_view_proxy(const EnvLookup& lookup) {
  WebViewProxy out;
  std::vector<std::string> ignored;
  if (auto list = either_case(lookup, "no_proxy")) {
    std::size_t start = 0;
    while (start <= list->size()) {
      std::size_t end = list->find(',', start);
      if (end == std::string::npos) end = list->size();
      std::size_t a = start, b = end;
      while (a < b && blank((*list)[a])) ++a;
      while (b > a && blank((*list)[b - 1])) --b;
      if (b > a) ignored.push_back(list->substr(a, b - a));
      start = end + 1;
    }
  }
  for (const std::string& host : ignored) {
    if (host == "*") return out;
  }
  if (auto all = either_case(lookup, "all_proxy")) out.default_uri = proxy_uri(*all);
  for (const char* scheme : {"http", "https"}) {
    if (auto uri = either_case(lookup, std::string(scheme) + "_proxy")) out.by_scheme.emplace_back(scheme, proxy_uri(*uri));
  }
  if (out.default_uri.empty() && out.by_scheme.empty()) return out;
  out.direct = false;
  out.ignore_hosts = std::move(ignored);
  // Always, whatever no_proxy says: "localhost" alone there would still send
  // 127.0.0.1 and [::1] to the proxy.
  out.ignore_hosts.insert(out.ignore_hosts.end(), {"localhost", "127.0.0.0/8", "::1"});
  return out;
}

WebViewProxy web_view_proxy_from_environment() { return web_view_proxy([](const std::string& name) { return get_env(name); }); }

}  // namespace nalvo::platform
