/*
 * Finds the update metadata document, fetches it with curl, reads it strictly and turns it into
 * the payload of the update check. check_for_update drives the whole path: update_metadata_url
 * gives the location, fetch_remote_text the text, read_release_metadata the fields, and the
 * fallbacks between fields are applied last. The lower steps return errors, which check_for_update
 * logs, prints and turns into an empty result. An artifact reference is noted together with its
 * location before the payload is returned, so the installer code can later judge it by the rules
 * for remote metadata.
 */
#include "update/metadata.h"

#include "log/log.h"
#include "common/web_address.h"
#include "platform/env.h"
#include "service_addresses.h"
#include "update/fetch.h"
#include "update/installer.h"

namespace nalvo::update {
namespace {

constexpr const char* kDefaultLocation = services::kUpdateMetadataUrl;
constexpr int kMaxDocumentDepth = 127;
constexpr const char* kNoNotes = "该版本暂无详细更新说明。";

using K = JNode::Kind;

bool ends_with(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Numbers are told apart by their source text, not their value: "3" is an integer, while "3.0" and
// "1e3" are floating point.
std::string describe(const JNode& v) {
  switch (v.kind) {
    case K::Null: return "null";
    case K::Bool: return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
    case K::Number:
      return (v.text.find_first_of(".eE") == std::string::npos ? "integer `" : "floating point `") + v.text + "`";
    case K::String: return "string " + compact_json(v);
    case K::Array: return "sequence";
    case K::Object: return "map";
  }
  return "value";
}

Error type_error(const JNode& v, const std::string& expected) {
  return make_error("invalid type: " + describe(v) + ", expected " + expected + at(v.end));
}

// Nothing is converted: a number or a null where text is expected is an error, and it fails the
// whole document.
Result<std::string> text_of(const JNode& v) {
  if (v.kind != K::String) return type_error(v, "a string");
  return v.text;
}

// Null means absent, which differs from an empty string: that one comes back as a present value.
Result<std::optional<std::string>> optional_text_of(const JNode& v) {
  if (v.kind == K::Null) return std::optional<std::string>();
  auto t = text_of(v);
  if (!t.ok()) return make_error(t.error());
  return std::optional<std::string>(std::move(t).value());
}

// Decimal digits into a u64; false on overflow or no digits.
bool parse_digits(std::string_view d, std::uint64_t& out) {
  if (d.empty()) return false;
  std::uint64_t v = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return false;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so v cannot wrap. With v at 1844674407370955161 a next digit 5
    // gives exactly UINT64_MAX and passes, while for 6 the bound drops to 1844674407370955160 and
    // the number is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  // `out` is written only on success; a caller must not read it after false.
  out = v;
  return true;
}

// Accepts an object, where both members may be missing and unknown ones are skipped, or an array
// holding exactly the path and the name in that order.
Result<LocalReleaseArtifact> read_artifact(const JNode& v) {
  LocalReleaseArtifact a;
  if (v.kind == K::Object) {
    bool seen_rel = false, seen_name = false;
    for (const auto& [key, value] : v.members) {
      if (key != "relativePath" && key != "fileName") continue;
      // Separate flags are needed because the optional itself cannot show a repeat: after a null
      // member it is still empty, as if the member had not been seen.
      bool& seen = key == "relativePath" ? seen_rel : seen_name;
      if (seen) return make_error("duplicate field `" + key + "`" + at(value.end));
      seen = true;
      auto t = optional_text_of(value);
      if (!t.ok()) return make_error(t.error());
      (key == "relativePath" ? a.relative_path : a.file_name) = std::move(t).value();
    }
    return a;
  }
  if (v.kind == K::Array) {
    // Both places must be there; an absent value is written as null, as in [null, "app.exe"].
    if (v.items.size() != 2)
      return make_error("invalid length " + std::to_string(v.items.size()) +
                        ", expected struct LocalReleaseArtifact with 2 elements" + at(v.end));
    auto rel = optional_text_of(v.items[0]);
    if (!rel.ok()) return make_error(rel.error());
    auto name = optional_text_of(v.items[1]);
    if (!name.ok()) return make_error(name.error());
    a.relative_path = std::move(rel).value();
    a.file_name = std::move(name).value();
    return a;
  }
  return type_error(v, "struct LocalReleaseArtifact");
}

Result<std::vector<LocalReleaseArtifact>> read_artifacts(const JNode& v) {
  if (v.kind != K::Array) return type_error(v, "a sequence");
  std::vector<LocalReleaseArtifact> out;
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    // One bad entry fails the list, even though only the first artifact is used later.
    auto a = read_artifact(item);
    if (!a.ok()) return make_error(a.error());
    out.push_back(std::move(a).value());
  }
  return out;
}

// The members in their declared order; the positional form follows it too.
constexpr const char* kFields[] = {"baseVersion", "buildVersion", "releaseVersion", "notes",    "releaseNotes",
                                   "content",     "description",  "publishedAt",    "artifacts"};
// The position in kFields is the index that read_field works with. A change to the list must be
// carried into read_field's special cases 1 and 8, its pointer table and the "at most 9" in the
// length message.
constexpr std::size_t kFieldCount = std::size(kFields);

Status read_field(std::size_t index, const JNode& v, LocalReleaseMetadata& m) {
  if (index == 1) {
    auto n = deserialize_u64_loose(v);
    if (!n.ok()) return make_error(n.error());
    m.build_version = n.value();
    return {};
  }
  if (index == 8) {
    auto a = read_artifacts(v);
    if (!a.ok()) return make_error(a.error());
    m.artifacts = std::move(a).value();
    return {};
  }
  auto t = text_of(v);
  if (!t.ok()) return make_error(t.error());
  // The two null entries stand for buildVersion and artifacts, which have returned above, so they
  // are never dereferenced. `index` must be below kFieldCount; both callers see to that.
  std::string* fields[] = {&m.base_version, nullptr,    &m.release_version, &m.notes,       &m.release_notes,
                           &m.content,      &m.description, &m.published_at, nullptr};
  *fields[index] = std::move(t).value();
  return {};
}

}  // namespace

Result<std::uint64_t> deserialize_u64_loose(const JNode& v) {
  switch (v.kind) {
    case K::Null: return std::uint64_t{0};
    case K::Number: {
      std::uint64_t n;
      // The digits are read from the source text, so "42" passes exactly at full 64-bit range,
      // while "-1", "1.0" and "1e3" are refused.
      if (!parse_digits(v.text, n)) return make_error("buildVersion must be a positive integer" + at(v.end));
      return n;
    }
    case K::String: {
      // Blanks around the number and one leading plus are tolerated: " +42 " gives 42. An empty
      // string, "+" alone and "++1" are errors, unlike null, which gives 0.
      std::string s = trim(v.text);
      std::string_view d = s;
      if (!d.empty() && d[0] == '+') d.remove_prefix(1);
      std::uint64_t n;
      if (!parse_digits(d, n)) return make_error("buildVersion string must be an integer" + at(v.end));
      return n;
    }
    default:
      return make_error("buildVersion unsupported type: " + compact_json(v) + at(v.end));
  }
}

Result<LocalReleaseMetadata> read_release_metadata(std::string_view text) {
  auto doc = parse_strict_json(text, kMaxDocumentDepth);
  if (!doc.ok()) return make_error(doc.error());
  const JNode& root = doc.value();
  LocalReleaseMetadata m;
  if (root.kind == K::Array) {
    // Unlike an artifact, a shorter array is allowed and the rest keeps its defaults: ["1.2", 7]
    // sets only the base version and build number 7. A longer one is refused before read_field
    // could get an index outside its table.
    if (root.items.size() > kFieldCount)
      return make_error("invalid length " + std::to_string(root.items.size()) +
                        ", expected struct LocalReleaseMetadata with at most 9 elements" + at(root.end));
    for (std::size_t i = 0; i < root.items.size(); ++i) {
      auto s = read_field(i, root.items[i], m);
      if (!s.ok()) return make_error(s.error());
    }
    return m;
  }
  if (root.kind != K::Object) return type_error(root, "struct LocalReleaseMetadata");
  bool seen[kFieldCount] = {};
  for (const auto& [key, value] : root.members) {
    // The alias is mapped before the duplicate test, so a document holding both "version" and
    // "releaseVersion" is refused as a repeat instead of one silently winning.
    std::string name = key == "version" ? "releaseVersion" : key;
    std::size_t index = kFieldCount;
    for (std::size_t i = 0; i < kFieldCount; ++i)
      if (name == kFields[i]) index = i;
    if (index == kFieldCount) continue;  // other members are skipped, whatever they hold
    if (seen[index]) return make_error("duplicate field `" + name + "`" + at(value.end));
    seen[index] = true;
    auto s = read_field(index, value, m);
    if (!s.ok()) return make_error(s.error());
  }
  return m;
}

std::optional<std::string> first_artifact_reference(const LocalReleaseMetadata& m) {
  if (m.artifacts.empty()) return std::nullopt;
  const auto& a = m.artifacts.front();
  // A present but empty relativePath still wins over fileName; only a missing or null one gives
  // way. Later artifacts are not consulted.
  if (a.relative_path) return a.relative_path;
  return a.file_name;
}

nlohmann::ordered_json to_json(const UpdateCheckPayload& p) {
  nlohmann::ordered_json j;
  j["version"] = p.version;
  j["notes"] = p.notes;
  j["baseVersion"] = p.base_version;
  j["buildVersion"] = p.build_version;
  j["publishedAt"] = p.published_at;
  // Without an artifact the member is written as null, so the object has the same six keys either
  // way.
  j["artifactPath"] = p.artifact_path ? nlohmann::ordered_json(*p.artifact_path) : nlohmann::ordered_json(nullptr);
  return j;
}

std::string update_metadata_url() {
  std::string s = trim(platform::get_env("NALVO_UPDATE_METADATA_URL").value_or(kDefaultLocation));
  // A variable that trims to nothing does not bring back the default; the empty address is then
  // refused by the fetch.
  if (s.empty()) return s;
  if (ends_with(s, "-win.json")) return s;
  // Must come before the plain ".json" test, which would also match and make
  // "latest-mac-win.json". As it stands, "latest-mac.json" and "latest.json" both become
  // "latest-win.json", and "latest" becomes "latest-win".
  if (ends_with(s, "-mac.json")) return s.substr(0, s.size() - 9) + "-win.json";
  if (ends_with(s, ".json")) return s.substr(0, s.size() - 5) + "-win.json";
  return s + "-win";
}

Result<std::string> fetch_remote_text(const std::string& given) {
  // A local path is shown as it is, and refused below.
  const std::string address = is_web_address(given) ? encode_web_address(given) : given;
  const std::string shown = redact_address(address);
  log::write(log::Level::Info, log::kUpdateTag, "fetch_remote_text start: " + shown);
  // For failures not yet reported: the message is logged and returned in one step.
  auto fail = [&](const std::string& message) -> Error {
    log::error(log::kUpdateTag, message);
    return make_error(message);
  };
  if (check_web_address(address) == WebAddressCheck::Invalid && is_web_address(address))
    return fail("fetch metadata failed from " + shown + ": not a valid address");
  // Catches what the test above lets by, such as a local path or an http address.
  if (!is_fetchable_address(address))
    return fail("fetch metadata failed from " + shown + ": only https addresses are fetched");
  const auto& settings = update_settings();
  // -s hides the progress meter and -S keeps error messages, so that r.err holds just the reason
  // when curl fails. The size limit goes both to curl and to the fetch call, whose result is
  // checked through out_too_large.
  std::vector<std::string> args{"-fsS", "--retry", "2", "--connect-timeout", "10", "--max-filesize",
                                std::to_string(settings.max_document_bytes)};
  auto fetched = fetch_following_redirects(address, args, std::nullopt, settings.fetch_limit_seconds,
                                           settings.max_document_bytes);
  if (!fetched.ok()) return make_error("fetch metadata failed: " + fetched.error());
  const CurlRun& r = fetched.value().run;
  if (fetched.value().refused) return fail("fetch metadata failed from " + shown + ": " + *fetched.value().refused);
  // Tested before the exit code, so an oversized document is named as such even if curl also ended
  // with an error.
  if (r.out_too_large)
    return fail("fetch metadata failed from " + shown + ": the document is larger than " +
                std::to_string(settings.max_document_bytes) + " bytes");
  if (r.exit_code != 0) {
    std::string err = lossy_trimmed(r.err);
    return fail(err.empty() ? "fetch metadata failed from " + shown + " (status: " + exit_status_text(r.exit_code) + ")"
                            : "fetch metadata failed from " + shown + ": " + err);
  }
  log::write(log::Level::Info, log::kUpdateTag, "fetch_remote_text success: " + shown);
  std::size_t len = 0;
  // The whole output is checked before anyone parses or logs it; the index and length serve the
  // message only.
  std::size_t bad = invalid_utf8_at(r.out, &len);
  if (bad != std::string::npos)
    return fail("metadata is not valid utf8: invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " +
                std::to_string(bad));
  return r.out;
}

// Any usable document yields a payload: the version is not compared with the running program here,
// so the caller has to decide whether it is newer. An empty result covers both a skipped check and
// a failed one.
std::optional<UpdateCheckPayload> check_for_update() {
  auto say = [](const std::string& what) {
    log::print("[update] check_for_update " + what);
    log::error(log::kUpdateTag, "check_for_update " + what);
  };
  std::string location = update_metadata_url();
  log::write(log::Level::Info, log::kUpdateTag, "check_for_update metadata_url=" + redact_address(location));
  // A build whose metadata address is still the placeholder has nowhere to
  // look: a note in the log, nothing on the terminal.
  if (services::kUpdateMetadataIsPlaceholder && !platform::get_env("NALVO_UPDATE_METADATA_URL")) {
    log::write(log::Level::Info, log::kUpdateTag, "check_for_update skipped: this build's metadata address is a placeholder");
    return std::nullopt;
  }
  auto text = fetch_remote_text(location);
  if (!text.ok()) {
    say("fetch failed: " + text.error());
    return std::nullopt;
  }
  auto meta = read_release_metadata(text.value());
  if (!meta.ok()) {
    say("parse failed: " + meta.error());
    return std::nullopt;
  }
  const auto& m = meta.value();
  UpdateCheckPayload p;
  p.version = trim(m.release_version);
  // Either version can stand in for the other. With a blank releaseVersion and baseVersion "1.4"
  // both become "1.4"; only when both are blank does the check fail.
  if (p.version.empty()) p.version = trim(m.base_version);
  if (p.version.empty()) {
    say("parse failed: version is empty");
    return std::nullopt;
  }
  p.base_version = trim(m.base_version);
  if (p.base_version.empty()) p.base_version = p.version;
  // The first member that is not blank wins, in this order. When all are blank, p.notes ends up
  // empty and the fixed text below takes its place.
  for (const std::string* n : {&m.notes, &m.release_notes, &m.content, &m.description}) {
    p.notes = trim(*n);
    if (!p.notes.empty()) break;
  }
  if (p.notes.empty()) p.notes = kNoNotes;
  p.published_at = trim(m.published_at);
  p.build_version = m.build_version;
  p.artifact_path = first_artifact_reference(m);
  // The location must be the one the document was fetched from, since a relative reference is
  // later resolved against it.
  if (p.artifact_path) note_remote_metadata_reference(location, *p.artifact_path);
  log::write(log::Level::Info, log::kUpdateTag,
             "check_for_update found version=" + p.version + " buildVersion=" + std::to_string(p.build_version) +
                 " artifactPath=" + redact_address(p.artifact_path.value_or("")));
  return p;
}

}  // namespace nalvo::update
