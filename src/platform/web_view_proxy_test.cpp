// What the web views are given, asked of GLib's own simple resolver, the one
// WebKit builds from it: the addresses of this machine go direct in every
// form, others keep the environment's proxy.
#include "platform/web_view_proxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <map>

namespace nalvo::platform {
namespace {

WebViewProxy from(std::map<std::string, std::string> env) {
  return web_view_proxy([&env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

// The proxy GLib's resolver picks for `uri` under `p`: "direct://" for none.
std::string resolved(const WebViewProxy& p, const std::string& uri) {
  std::vector<const char*> ignore;
  for (const auto& h : p.ignore_hosts) ignore.push_back(h.c_str());
  ignore.push_back(nullptr);
  GProxyResolver* r = g_simple_proxy_resolver_new(p.default_uri.empty() ? nullptr : p.default_uri.c_str(),
                                                  const_cast<char**>(ignore.data()));
  for (const auto& [scheme, proxy] : p.by_scheme)
    g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(r), scheme.c_str(), proxy.c_str());
  GError* error = nullptr;
  char** found = g_proxy_resolver_lookup(r, uri.c_str(), nullptr, &error);
  std::string first = found && found[0] ? found[0] : (error ? error->message : "nothing");
  g_strfreev(found);
  g_clear_error(&error);
  g_object_unref(r);
  return first;
}

TEST(WebViewProxy, EveryLoopbackFormGoesDirectAndOtherHostsKeepTheProxy) {
  const std::string proxy = "http://127.0.0.2:3128";
  // Every variable names the proxy, no_proxy unset, as on many company machines.
  for (const auto& env : {
           std::map<std::string, std::string>{{"http_proxy", proxy}, {"https_proxy", proxy}, {"all_proxy", proxy}},
           std::map<std::string, std::string>{{"HTTP_PROXY", proxy}, {"HTTPS_PROXY", proxy}, {"ALL_PROXY", proxy}},
           std::map<std::string, std::string>{{"all_proxy", proxy}},
           // "localhost" alone in no_proxy, as a user writes it.
           std::map<std::string, std::string>{{"http_proxy", proxy}, {"https_proxy", proxy}, {"no_proxy", "localhost"}},
       }) {
    const WebViewProxy p = from(env);
    ASSERT_FALSE(p.direct);
    for (const char* uri : {"http://127.0.0.1:20145/__nalvo/enter?key=abc", "http://127.0.0.1/", "https://127.0.0.1:8443/x",
                            "http://127.255.3.4:80/", "http://localhost:3000/api", "http://LOCALHOST:3000/",
                            "http://app.localhost/", "http://[::1]:9/", "https://[::1]/"})
      EXPECT_EQ(resolved(p, uri), "direct://") << uri << " with " << env.begin()->first;
    for (const char* uri : {"http://example.com/", "https://api.example.com/v1", "http://128.0.0.1/", "http://[::2]/",
                            "http://127.0.0.1.example.com/", "http://localhost.example.com/"})
      EXPECT_EQ(resolved(p, uri), proxy) << uri << " with " << env.begin()->first;
  }
}

TEST(WebViewProxy, SchemesNoProxyAndTheFormsOfTheVariables) {
  {
    // Each scheme its own; all_proxy for the rest; the lower case first.
    const WebViewProxy p = from({{"http_proxy", "plain:8080"},
                                 {"HTTP_PROXY", "http://upper:1"},
                                 {"https_proxy", "http://secure:8443"},
                                 {"all_proxy", "socks5h://socks:1080"},
                                 {"no_proxy", " .corp.example , 10.0.0.0/8,,intranet:8080 "}});
    EXPECT_EQ(resolved(p, "http://example.com/"), "http://plain:8080");
    EXPECT_EQ(resolved(p, "https://example.com/"), "http://secure:8443");
    EXPECT_EQ(resolved(p, "ftp://example.com/"), "socks5://socks:1080");
    EXPECT_EQ(resolved(p, "https://git.corp.example/"), "direct://");
    EXPECT_EQ(resolved(p, "http://10.1.2.3/"), "direct://");
    EXPECT_EQ(resolved(p, "http://intranet:8080/"), "direct://");
    EXPECT_EQ(resolved(p, "http://intranet:9090/"), "http://plain:8080");
    EXPECT_EQ(resolved(p, "http://127.0.0.1:1/"), "direct://");
  }
  // No proxy named, or set empty: everything direct, nothing to ignore.
  EXPECT_TRUE(from({}).direct);
  EXPECT_TRUE(from({{"http_proxy", ""}, {"no_proxy", "localhost"}}).direct);
  // no_proxy "*" is every host.
  EXPECT_TRUE(from({{"http_proxy", "http://p:1"}, {"NO_PROXY", "example.com, *"}}).direct);
  // An empty lower-case variable leaves the upper-case one in force.
  EXPECT_EQ(resolved(from({{"https_proxy", ""}, {"HTTPS_PROXY", "http://u:2"}}), "https://example.com/"), "http://u:2");
}

}  // namespace
}  // namespace nalvo::platform
