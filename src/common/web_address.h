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

// Any address whose host is this machine, over any scheme: never through a proxy.
inline bool is_to_this_machine(std::string_view s) {
  auto u = parse_web_address(s);
  return u && u->has_authority() && is_loopback_host(*u);
}

// Plain http to this machine: the one kind of address allowed without https.
inline bool is_plain_http_to_this_machine(std::string_view s) {
  auto u = parse_web_address(s);
  return u && u->scheme_id() == boost::urls::scheme::http && is_loopback_host(*u);
}

enum class WebAddressCheck { Allowed, Invalid, NotHttps };

// Allowed: https with a host, or http to a loopback host. Invalid: no absolute
// address with a host at all, so no rule about its scheme applies.
inline WebAddressCheck check_web_address(std::string_view s) {
  auto u = parse_web_address(s);
  if (!u || !u->has_authority() || u->host().empty()) return WebAddressCheck::Invalid;
  if (u->scheme_id() == boost::urls::scheme::https) return WebAddressCheck::Allowed;
  if (u->scheme_id() == boost::urls::scheme::http && is_loopback_host(*u)) return WebAddressCheck::Allowed;
  return WebAddressCheck::NotHttps;
}

inline bool is_allowed_web_address(std::string_view s) { return check_web_address(s) == WebAddressCheck::Allowed; }

// The address or reference as a browser sends it: past the host, every byte
// that may not stand in an address as it is (controls, blanks, bytes of
// characters outside ASCII, " < > [ ] ^ ` { | } and a second '#') becomes
// %XX of its UTF-8 byte. '%' stays, so an encoded address comes back
// unchanged. The scheme and host are left alone: a host name outside ASCII
// stays an invalid address. A backslash stays too: a browser reads it as '/',
// so "\\host" would name another host; it stays no address here.
inline std::string encode_web_address(std::string_view s) {
  std::size_t from = 0;
  auto scheme_end = s.find("://");
  bool has_scheme = scheme_end != std::string_view::npos && scheme_end > 0 &&
                    std::isalpha(static_cast<unsigned char>(s[0]));
  for (std::size_t i = 0; has_scheme && i < scheme_end; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    has_scheme = std::isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  if (has_scheme)
    from = scheme_end + 3;
  else if (s.substr(0, 2) == "//")
    from = 2;
  if (has_scheme || from == 2) {
    from = s.find_first_of("/?#", from);
    if (from == std::string_view::npos) return std::string(s);
  }
  std::string out(s.substr(0, from));
  bool in_fragment = false;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = from; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool second_hash = c == '#' && in_fragment;
    if (c == '#') in_fragment = true;
    if (c <= 0x20 || c >= 0x7F || std::string_view("\"<>[]^`{|}").find(static_cast<char>(c)) != std::string_view::npos ||
        second_hash) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace nalvo
