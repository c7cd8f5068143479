// Turning an installer reference into a local installer file: a web address
// is downloaded into the temporary folder, a file address or a path relative
// to a local metadata file gives a local path.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"

namespace nalvo::update {

enum class ReferenceSource { Page, Metadata };

// Where a reference leads: an address to download, or a local path.
struct ArtifactTarget {
  bool download = false;
  std::string where;
};
// The resolution alone; refusals are reported.
Result<ArtifactTarget> resolve_artifact_reference(const std::string& location, const std::string& reference,
                                                  ReferenceSource source);

// Resolves `reference` against the metadata location. A reference read from
// a remote metadata document must be an https address or relative to the
// (https) location; relative ones resolve by RFC 3986, so they stay on its host.
Result<std::string> resolve_or_download_artifact(const std::string& location, const std::string& reference,
                                                 ReferenceSource source);

// A reference that a remote metadata document named keeps that document's
// rules whichever way it comes back: the update check notes each one it
// reports, and when the page hands one back to the install command it is
// judged as a metadata reference against the document's location. The last
// few of this run are kept; any thread.
void note_remote_metadata_reference(const std::string& location, const std::string& reference);
// The location of the remote document that named `reference`, compared with
// Unicode white space trimmed at both ends (the page trims it); none when no
// document of this run did.
std::optional<std::string> remote_metadata_location_of(const std::string& reference);

// Downloads the address into a new, unpredictably named ".exe" file in the
// temporary folder and gives its path; reports a failed download. Characters
// an address may not hold as they are (a Chinese file name) are
// percent-encoded first, as a browser does.
Result<std::string> download_artifact_to_temp(const std::string& address);

}  // namespace nalvo::update
