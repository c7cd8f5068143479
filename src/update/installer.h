// Turning an installer reference into a local installer file: a web address
// is downloaded into the temporary folder, a file address or a path relative
// to a local metadata file gives a local path.
#pragma once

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

// Downloads the address into a new, unpredictably named ".exe" file in the
// temporary folder and gives its path; reports a failed download.
Result<std::string> download_artifact_to_temp(const std::string& address);

}  // namespace nalvo::update
