#include "update/fetch.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include <boost/url.hpp>
// Boost.URL compiled into this one file (header-only mode).
#include <boost/url/src.hpp>

#include "common/utf8.h"
#include "common/web_address.h"
#include "platform/process.h"
#include "platform/update_sys.h"

namespace nalvo::update {
namespace sys = platform::update_sys;
namespace urls = boost::urls;

UpdateSettings& update_settings() {
  static UpdateSettings* s = [] {
    auto* v = new UpdateSettings();
    v->publisher = NALVO_UPDATE_PUBLISHER;
    return v;
  }();
  return *s;
}

namespace {

// Beyond curl's own --max-time, before we end it ourselves.
constexpr int kGraceSeconds = 10;

// Reads the pipe to its end, keeping its first `max` bytes. With `over`, a
// stream longer than that is no answer at all: `over` is set, curl is ended
// and nothing more is kept.
void drain(platform::ReadPipe& pipe, std::string& into, std::size_t max, bool* over, platform::Process* proc) {
  char buf[8192];
  bool cut = false;
  for (;;) {
    auto n = pipe.read(buf, sizeof buf);
    if (!n.ok() || n.value() == 0) return;
    if (cut) continue;  // read on to the end, keeping nothing
    if (into.size() + n.value() > max) {
      cut = true;
      if (over) {
        *over = true;
        (void)proc->kill();
        continue;
      }
      into.append(buf, max - into.size());
      continue;
    }
    into.append(buf, n.value());
  }
}

}  // namespace

Result<CurlRun> run_curl(const std::vector<std::string>& args, int limit_seconds, std::size_t max_out) {
  // No URL globbing: "[1-300]" or "{a,b}" in an address are no patterns.
  std::vector<std::string> all{"-q", "--globoff"};
  all.insert(all.end(), args.begin(), args.end());
  auto spawned = platform::spawn({sys::curl_program(), all, true, true});
  if (!spawned.ok()) return make_error(spawned.error());
  auto proc = std::move(spawned).value();
  proc->stdin_pipe.reset();

  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  auto finish = [&] {
    {
      std::lock_guard lock(m);
      done = true;
    }
    cv.notify_all();
  };
  CurlRun run;
  std::thread watchdog, errors;
  try {
    // Ends curl when it outlives the limit; its pipes then close and the reads end.
    watchdog = std::thread([&] {
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, std::chrono::seconds(limit_seconds + kGraceSeconds), [&] { return done; }))
        (void)proc->kill();
    });
    errors = std::thread([&] { drain(*proc->stderr_pipe, run.err, 1 << 16, nullptr, proc.get()); });
  } catch (const std::system_error& e) {
    (void)proc->kill();
    (void)proc->wait();
    finish();
    if (watchdog.joinable()) watchdog.join();
    return make_error(std::string("cannot watch curl: ") + e.what());
  }
  drain(*proc->stdout_pipe, run.out, max_out, &run.out_too_large, proc.get());
  errors.join();
  auto code = proc->wait();
  finish();
  watchdog.join();
  if (!code.ok()) return make_error(code.error());
  run.exit_code = static_cast<std::uint32_t>(code.value());
  return run;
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
  auto u = parse_web_address(address);
  bool local_http = u && u->scheme_id() == urls::scheme::http && is_loopback_host(*u);
  const char* proto = local_http ? "=http,https" : "=https";
  std::string limit = std::to_string(limit_seconds);
  return {"--max-time", limit, "--retry-max-time", limit, "--proto", proto, "--proto-redir", proto, "--url", address};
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
  if (path.empty()) path = "/";
  out.set_encoded_path(path);
  if (!parse_web_address(out.buffer())) return make_error("the installer reference does not give a valid address");
  return std::string(out.buffer());
}

std::string exit_status_text(std::uint32_t code) {
  if (code & 0x80000000u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", code);
    return std::string("exit code: ") + buf;
  }
  return "exit code: " + std::to_string(code);
}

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
