// The update metadata document: where it lies, fetching it, reading it, and
// the "check_for_update" command built on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/json/strict_reader.h"

namespace nalvo::update {

struct LocalReleaseArtifact {
  std::optional<std::string> relative_path;
  std::optional<std::string> file_name;
};

struct LocalReleaseMetadata {
  std::string base_version;
  std::uint64_t build_version = 0;
  std::string release_version;  // also "version"
  std::string notes;
  std::string release_notes;
  std::string content;
  std::string description;
  std::string published_at;
  std::vector<LocalReleaseArtifact> artifacts;
};

struct UpdateCheckPayload {
  std::string version;
  std::string notes;
  std::string base_version;
  std::uint64_t build_version = 0;
  std::string published_at;
  std::optional<std::string> artifact_path;
};
// {"version","notes","baseVersion","buildVersion","publishedAt","artifactPath"} in this order.
nlohmann::ordered_json to_json(const UpdateCheckPayload& p);

// NALVO_UPDATE_METADATA_URL or the built-in location, trimmed and rewritten to
// the Windows document ("-win.json"); empty stays empty.
std::string update_metadata_url();

// Fetches the address with curl (percent-encoded first, as a browser does)
// and gives its output. When curl ran and
// failed, or gave no UTF-8, the error has been reported already; when it could
// not start, the error is only returned.
Result<std::string> fetch_remote_text(const std::string& address);

// The document by the strict rules: one JSON object (or the positional array)
// with no repeated member, text members as strings, "buildVersion" exact.
Result<LocalReleaseMetadata> read_release_metadata(std::string_view text);

// "buildVersion": null 0, a non-negative integer number, or a string of
// optional '+' and decimal digits.
Result<std::uint64_t> deserialize_u64_loose(const JNode& v);

// The first artifact's "relativePath", else its "fileName"; none without one.
std::optional<std::string> first_artifact_reference(const LocalReleaseMetadata& m);

// The command body: the payload, or none after reporting why.
std::optional<UpdateCheckPayload> check_for_update();

}  // namespace nalvo::update
