/*
 * Fetches an address by running curl once per hop and deciding after each answer whether its
 * redirect may be followed. curl appends the status and redirect target to standard output; the
 * loop splits that line off, checks the target and asks again until an answer, a refusal or a
 * failed run ends it. One deadline covers the whole chain. The other functions prepare addresses
 * for curl and for log lines, resolve installer references, and turn exit codes and raw bytes into
 * readable text.
 */
#include "update/fetch.h"

#include <cstdio>
#include <cstdlib>

#include <boost/url.hpp>

#include "common/utf8.h"
#include "common/web_address.h"
#include "platform/update_sys.h"

namespace nalvo::update {
namespace sys = platform::update_sys;
namespace urls = boost::urls;

UpdateSettings& update_settings() {
  // Built on the first call, which the language makes thread-safe, and never deleted, so threads
  // still running at program exit can use it.
  static UpdateSettings* s = [] {
    auto* v = new UpdateSettings();
    v->publisher = NALVO_UPDATE_PUBLISHER;
    return v;
  }();
  return *s;
}

namespace {

// What curl writes after the body: the status and where a redirect leads
// (resolved against the address asked for), or nothing.
const std::string kHopMark = "\n__NALVO_HOP__:";
// Room for that line beside the body.
constexpr std::size_t kHopRoom = 1 << 16;

// The defaults mean that no hop line was found, which is_redirect() takes as a final answer.
struct Hop {
  int status = 0;
  std::string location;
};

// Splits the hop line off standard output; a body without one is kept whole.
Hop split_hop(std::string& out) {
  Hop hop;
  // The last match counts, because curl writes its line after a body that may contain the same
  // text.
  auto at = out.rfind(kHopMark);
  if (at == std::string::npos) return hop;
  std::string line = out.substr(at + kHopMark.size());
  out.resize(at);
  auto space = line.find(' ');
  // For a body "ok" followed by the mark and "200 ", the output becomes "ok", the status 200 and
  // the location empty.
  hop.status = std::atoi(line.substr(0, space).c_str());
  if (space != std::string::npos) hop.location = trim(line.substr(space + 1));
  return hop;
}

// 304 reports an unchanged document and leads nowhere; a 3xx without a target is an answer like
// any other.
bool is_redirect(const Hop& hop) { return hop.status >= 300 && hop.status < 400 && hop.status != 304 && !hop.location.empty(); }

bool is_https(const std::string& address) {
  auto u = parse_web_address(address);
  return u && u->scheme_id() == urls::scheme::https;
}

}  // namespace

Result<Fetched> fetch_following_redirects(const std::string& first, const std::vector<std::string>& options,
                                          const std::optional<std::string>& to_file, int limit_seconds,
                                          std::size_t max_out) {
  using clock = std::chrono::steady_clock;
  // The steady clock keeps the limit right when the system time is changed.
  const auto deadline = clock::now() + std::chrono::seconds(limit_seconds);
  Fetched f;
  f.address = first;
  for (int redirects = 0;; ++redirects) {
    // Whole seconds, rounded up; past the deadline one more, which curl's own limit then ends.
    auto left = std::chrono::ceil<std::chrono::seconds>(deadline - clock::now()).count();
    if (left < 1) left = 1;
    platform::CurlRequest request;
    request.program = sys::curl_program();
    request.options = options;
    auto target = curl_target_args(f.address, static_cast<int>(left));
    request.options.insert(request.options.end(), target.begin(), target.end());
    request.options.insert(request.options.end(), {"--write-out", kHopMark + "%{http_code} %{redirect_url}"});
    if (to_file) request.options.insert(request.options.end(), {"-o", *to_file});
    request.address = f.address;
    request.limit_seconds = static_cast<int>(left);
    // With a file, standard output carries only the hop line, so the body's limit does not count
    // towards it.
    request.max_out = (to_file ? 0 : max_out) + kHopRoom;
    auto run = platform::run_curl(request);
    if (!run.ok()) return make_error(run.error());
    f.run = std::move(run).value();
    // The output was over the cap, so the hop line at its end cannot be relied on.
    if (f.run.out_too_large) return f;
    Hop hop = split_hop(f.run.out);
    // The body may have used the room meant for the hop line: with max_out 1048576 the cap is
    // 1114112, so a body of 1050000 bytes gets through curl and is caught here.
    if (!to_file && f.run.out.size() > max_out) {
      f.run.out.clear();
      f.run.out_too_large = true;
      return f;
    }
    // A curl failure is returned as a result too; the caller has to look at the exit code.
    if (f.run.exit_code != 0 || !is_redirect(hop)) return f;
    // Encoded before the checks, so that the address checked is exactly the one asked for next.
    const std::string next = encode_web_address(hop.location);
    const std::string shown = redact_address(next);
    // The counter starts at 0, so five redirects are followed and the sixth is refused: six
    // requests at most.
    if (redirects == kMaxRedirects) {
      f.refused = "more than " + std::to_string(kMaxRedirects) + " redirects";
      return f;
    }
    // Plain http to the loopback host passes here, which is why the step down from https needs its
    // own test below.
    switch (check_web_address(next)) {
      case WebAddressCheck::Allowed: break;
      case WebAddressCheck::Invalid: f.refused = "the redirect to " + shown + " was refused: not a valid address"; return f;
      case WebAddressCheck::NotHttps:
        f.refused = "the redirect to " + shown + " was refused: only https addresses are fetched";
        return f;
    }
    // Not even to this machine: a document's server has no say over local services.
    if (is_https(f.address) && !is_https(next)) {
      f.refused = "the redirect to " + shown + " was refused: it leaves https for plain http";
      return f;
    }
    f.address = next;
  }
}

bool is_web_address(const std::string& s) {
  auto starts = [&](std::string_view p) {
    if (s.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
    return true;
  };
  return starts("https://") || starts("http://");
}

bool is_fetchable_address(const std::string& address) { return is_allowed_web_address(address); }

std::vector<std::string> curl_target_args(const std::string& address, int limit_seconds) {
  // The leading "=" makes curl allow exactly these protocols instead of changing its default set.
  const char* proto = is_plain_http_to_this_machine(address) ? "=http,https" : "=https";
  std::string limit = std::to_string(limit_seconds);
  // --max-time bounds a single attempt and --retry-max-time the period in which retries may start,
  // so both are needed.
  return {"--max-time", limit, "--retry-max-time", limit, "--proto", proto};
}

std::string redact_address(const std::string& address) {
  auto r = urls::parse_uri_reference(address);
  if (!r) {
    // Not an address we can take apart: cut at the first '?', and drop what
    // looks like user information.
    std::string s = address.substr(0, address.find('?'));
    auto scheme = s.find("://");
    if (scheme != std::string::npos) {
      auto at_sign = s.find('@', scheme + 3);
      auto slash = s.find('/', scheme + 3);
      if (at_sign != std::string::npos && (slash == std::string::npos || at_sign < slash))
        s = s.substr(0, scheme + 3) + s.substr(at_sign + 1);
    }
    return s;
  }
  urls::url u(*r);
  u.remove_userinfo();
  u.remove_query();
  return std::string(u.buffer());
}

Result<std::string> resolve_reference(const std::string& base_text, const std::string& reference_text) {
  const std::string base = encode_web_address(base_text);
  const std::string reference = encode_web_address(reference_text);
  auto b = parse_web_address(base);
  if (!b) return make_error("the metadata location is not an address");
  auto r = urls::parse_uri_reference(reference);
  if (!r) return make_error("the installer reference is not a valid address or relative reference");
  urls::url out;
  auto ok = urls::resolve(*b, *r, out);
  if (!ok) return make_error("the installer reference cannot be resolved against the metadata location");
  out.normalize_scheme();
  // Dot segments past the root are dropped, as RFC 3986 says; the resolver
  // here keeps them.
  std::string path(out.encoded_path());
  while (path.rfind("/../", 0) == 0 || path == "/..") path.erase(0, 3);
  // A path of just "/.." was erased completely; "/../../a" has become "/a".
  if (path.empty()) path = "/";
  out.set_encoded_path(path);
  if (!parse_web_address(out.buffer())) return make_error("the installer reference does not give a valid address");
  return std::string(out.buffer());
}

std::string exit_status_text(std::uint32_t code) {
  // Windows failure codes such as 0xc0000005 are known by their hexadecimal form; in decimal it
  // would read 3221225477.
  if (code & 0x80000000u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", code);
    return std::string("exit code: ") + buf;
  }
  return "exit code: " + std::to_string(code);
}

// Steps from sequence to sequence, a length of 0 marking an invalid one. The length is written
// only when one is found; empty text gives npos.
std::size_t invalid_utf8_at(const std::string& s, std::size_t* length) {
  for (std::size_t i = 0, bad = 0; i < s.size();) {
    std::size_t n = utf8_detail::sequence_at(s, i, bad);
    if (!n) {
      if (length) *length = bad;
      return i;
    }
    i += n;
  }
  return std::string::npos;
}

std::string trim(const std::string& s) { return std::string(trim_unicode_white_space(s)); }

std::string lossy_trimmed(const std::string& s) { return trim(to_valid_utf8(s)); }

}  // namespace nalvo::update
