/*
 * Turns an installer reference into a local path, downloading it when it leads to a web address.
 * resolve_or_download_artifact first lets resolve_artifact_reference sort the reference by its
 * form, its source and whether the location is remote, then passes web targets to
 * download_artifact_to_temp. References named by a remote document are held to stricter rules than
 * those from the page. So that they keep those rules when the page hands them back, a short list
 * behind a mutex remembers which document named each one; it must be filled before it is asked.
 */
#include "update/installer.h"

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "common/utf8.h"

#include "log/log.h"
#include "common/web_address.h"
#include "update/fetch.h"
#include "platform/update_sys.h"

namespace nalvo::update {
namespace sys = platform::update_sys;
namespace fs = std::filesystem;
namespace {

bool starts_with(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }


// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Logs and returns the same message, so callers of refuse need not log the error a second time.
Error refuse(const std::string& message) {
  log::error(log::kUpdateTag, message);
  return make_error(message);
}

// Unicode White_Space and U+FEFF: what either side may trim.
bool blank_code_point(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Finds the first and last non-blank code points and cuts between them, leaving inner blanks
// alone. Whatever is noted and whatever is looked up both pass through here, so the two keys match
// even if one side was trimmed.
std::string reference_key(const std::string& s) {
  std::size_t begin = std::string::npos, end = 0;
  for (std::size_t i = 0, bad = 0; i < s.size();) {
    std::size_t n = utf8_detail::sequence_at(s, i, bad);
    char32_t cp = 0x110000;  // an ill-formed sequence is no blank
    if (n) {
      // The mask keeps the payload bits of the lead byte. For the bytes E3 80 80, n is 3 and the
      // mask 0x0F, leaving 3; two continuation bytes of zero bits then make 0x3000, a blank.
      cp = n == 1 ? static_cast<unsigned char>(s[i]) : static_cast<unsigned char>(s[i]) & (0xFF >> (n + 1));
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    } else {
      // The loop advances by n alone, so an ill-formed stretch is stepped over by its own length
      // and kept as part of the key.
      n = bad;
    }
    if (!blank_code_point(cp)) {
      if (begin == std::string::npos) begin = i;
      end = i + n;
    }
    i += n;
  }
  // An empty and an all-blank reference both give the empty key.
  return begin == std::string::npos ? std::string() : s.substr(begin, end - begin);
}

constexpr std::size_t kNotedReferences = 16;
// Guards `noted`; both functions build their key before taking it, which keeps the locked part
// short.
std::mutex noted_mutex;
std::deque<std::pair<std::string, std::string>> noted;  // key, location; newest first

// The refusal for an address that may not be downloaded, or nothing: an
// address that does not parse and one that is not https are told apart.
std::optional<std::string> refusal(const std::string& address, std::string invalid, std::string not_https) {
  switch (check_web_address(address)) {
    case WebAddressCheck::Allowed: return std::nullopt;
    case WebAddressCheck::Invalid: return invalid;
    // Leaving the switch leads to the refusal below, so only an explicit Allowed lets an address
    // through.
    case WebAddressCheck::NotHttps: break;
  }
  return not_https;
}

}  // namespace

void note_remote_metadata_reference(const std::string& location, const std::string& reference) {
  std::string key = reference_key(reference);
  std::lock_guard lock(noted_mutex);
  // Dropping the old entry first keeps keys unique: a reference noted again moves to the front
  // with its newest location. A 17th distinct key pushes out the one noted longest ago.
  std::erase_if(noted, [&](const auto& e) { return e.first == key; });
  noted.emplace_front(std::move(key), location);
  if (noted.size() > kNotedReferences) noted.pop_back();
}

std::optional<std::string> remote_metadata_location_of(const std::string& reference) {
  std::string key = reference_key(reference);
  std::lock_guard lock(noted_mutex);
  for (const auto& e : noted)
    if (e.first == key) return e.second;
  return std::nullopt;
}

Result<std::string> download_artifact_to_temp(const std::string& given) {
  // Encoding comes before the check, so the address that is judged is the very one that is
  // fetched.
  const std::string address = is_web_address(given) ? encode_web_address(given) : given;
  const std::string shown = redact_address(address);
  log::write(log::Level::Info, log::kUpdateTag, "download_artifact_to_temp start: " + shown);
  if (auto why = refusal(address, "download installer failed from " + shown + ": not a valid address",
                         "download installer failed from " + shown + ": only https addresses are downloaded"))
    return refuse(*why);
  auto dir = sys::temp_dir();
  if (!dir.ok()) return make_error("invalid temp artifact path");
  // The file exists from here on, before curl writes to it, so each failure below has to call drop
  // before returning.
  auto target = sys::create_unique_file(dir.value(), "nalvo-update-" + std::to_string(sys::current_pid()) + "-", ".exe");
  if (!target.ok()) return make_error("download installer failed: " + target.error());
  const std::string& path = target.value();
  const auto& settings = update_settings();
  // With -f curl ends with an error on an HTTP error status instead of saving the server's error
  // page as the installer.
  std::vector<std::string> args{"-f", "--retry", "2", "--connect-timeout", "15"};
  auto run = fetch_following_redirects(address, args, path, settings.download_limit_seconds, 0);
  auto drop = [&] {
    // The error_code form does not throw when the file cannot be removed, so the download error
    // still reaches the caller.
    std::error_code ec;
    fs::remove(sys::to_path(path), ec);
  };
  if (!run.ok()) {
    drop();
    return make_error("download installer failed: " + run.error());
  }
  // A refusal is looked at before the exit code, so its own reason is reported rather than a curl
  // status.
  if (run.value().refused) {
    drop();
    return refuse("download installer failed from " + shown + ": " + *run.value().refused);
  }
  const CurlRun& r = run.value().run;
  if (r.exit_code != 0) {
    drop();
    std::string err = lossy_trimmed(r.err);
    return refuse(err.empty() ? "download installer failed from " + shown + " (status: " + exit_status_text(r.exit_code) + ")"
                              : "download installer failed from " + shown + ": " + err);
  }
  log::write(log::Level::Info, log::kUpdateTag, "download_artifact_to_temp success: " + path);
  return path;
}

Result<ArtifactTarget> resolve_artifact_reference(const std::string& location, const std::string& reference,
                                                  ReferenceSource source) {
  const bool remote_location = is_web_address(location);
  const bool from_remote = source == ReferenceSource::Metadata && remote_location;
  // Resolved, it would name the metadata document's own folder, not an installer.
  if (from_remote && reference.empty())
    return refuse("installer reference from the update metadata is empty: " + redact_address(location));
  // A web address from the page is passed on unchecked here; download_artifact_to_temp judges it
  // before fetching. One from remote metadata is judged at once.
  if (is_web_address(reference)) {
    std::string address = encode_web_address(reference);
    if (from_remote) {
      if (auto why = refusal(address, "installer address from the update metadata is not a valid address: " + redact_address(address),
                             "installer address from the update metadata must use https: " + redact_address(address)))
        return refuse(*why);
    }
    return ArtifactTarget{true, address};
  }
  if (starts_with(reference, "file://")) {
    if (from_remote)
      return refuse("installer reference from the update metadata must be an https address or relative to it: " +
                    redact_address(reference));
    std::string p = reference;
    while (starts_with(p, "file://")) p.erase(0, 7);
    return ArtifactTarget{false, replace_all(p, "%20", " ")};
  }
  if (remote_location) {
    // "//host/x" leaves the document's host (and on Windows reads as a UNC path).
    if (starts_with(reference, "//"))
      return refuse("installer reference " + redact_address(reference) +
                    " refused: a reference relative to the update metadata may not name another host");
    auto address = resolve_reference(location, reference);
    if (!address.ok())
      return refuse("installer reference " + redact_address(reference) + " refused: " + address.error());
    // The result is checked again because a relative reference takes its scheme from the location:
    // an http location would give an http address.
    if (auto why = refusal(address.value(), "installer address is not a valid address: " + redact_address(address.value()),
                           "installer address must use https: " + redact_address(address.value())))
      return refuse(*why);
    return ArtifactTarget{true, address.value()};
  }
  // A local metadata file: paths beside it.
  if (sys::is_absolute_path(reference)) return ArtifactTarget{false, reference};
  fs::path loc = sys::to_path(location);
  // An empty location or a bare root has no folder of its own to offer, so the current folder
  // stands in.
  fs::path base = location.empty() || !loc.has_relative_path() ? fs::path(".") : loc.parent_path();
  // A "release/" reference counts from above the metadata folder. With "out/release/latest.json"
  // and "release/app.exe" the base goes from "out/release" to "out", giving "out/release/app.exe"
  // and not a doubled "release".
  if (starts_with(reference, "release/") && base.has_relative_path()) base = base.parent_path();
  // A bare file name as location has an empty parent, so the reference is used as given.
  if (base.empty()) return ArtifactTarget{false, reference};
  return ArtifactTarget{false, sys::from_path(base / sys::to_path(reference))};
}

Result<std::string> resolve_or_download_artifact(const std::string& location, const std::string& reference,
                                                 ReferenceSource source) {
  auto target = resolve_artifact_reference(location, reference, source);
  // The refusal was logged where it arose; here it is only handed on.
  if (!target.ok()) return make_error(target.error());
  if (target.value().download) return download_artifact_to_temp(target.value().where);
  return target.value().where;
}

}  // namespace nalvo::update
