// The one rule for addresses of other machines' services: https to any host,
// plain http only to this machine (127.0.0.0/8, [::1] or the name
// "localhost"), so a token or a download never crosses the network in the
// clear. Header-only over Boost.URL.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace nalvo {

// An absolute address, refused where Boost.URL reads a host such as
// "127.0.0.1.example" as an IPv4 address followed by a path without "/".
inline boost::system::result<boost::urls::url_view> parse_web_address(std::string_view s) {
  auto u = boost::urls::parse_uri(s);
  if (u && u->has_authority() && !u->encoded_path().empty() && u->encoded_path().front() != '/')
    return boost::system::error_code(boost::urls::error::illegal_reserved_char);
  return u;
}

// The host is this machine, written as a loopback literal or "localhost".
// An IPv4-mapped IPv6 form ([::ffff:127.0.0.1]) does not count.
inline bool is_loopback_host(const boost::urls::url_view& u) {
  namespace urls = boost::urls;
  switch (u.host_type()) {
    case urls::host_type::ipv4: return u.host_ipv4_address().is_loopback();
    case urls::host_type::ipv6: return u.host_ipv6_address().is_loopback();
    case urls::host_type::name: {
      std::string h = u.host();
      for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return h == "localhost";
    }
    default: return false;
  }
}

// https with a host, or http to a loopback host.
inline bool is_allowed_web_address(std::string_view s) {
  auto u = parse_web_address(s);
  if (!u || !u->has_authority() || u->host().empty()) return false;
  if (u->scheme_id() == boost::urls::scheme::https) return true;
  return u->scheme_id() == boost::urls::scheme::http && is_loopback_host(*u);
}

}  // namespace nalvo
