// The one way the program starts curl, for every request it sends: the
// fixed safety arguments, the address only after "--url", an overall time
// limit that holds even when curl itself does not stop, and capped output.
//
// A plain-http address on this machine is asked for with no proxy at all:
// a proxy named in the environment (http_proxy, ALL_PROXY, ...) would
// otherwise receive the request, a key in its headers, in the clear. Over
// https a proxy from the environment is still used; it sees only a tunnel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace nalvo::platform {

struct CurlRequest {
  std::string program = "curl";       // a bare name is looked up in PATH
  std::vector<std::string> options;   // curl's options for this request, before the address
  std::string address;                // the one address, given after "--url"
  std::string input;                  // written to curl's standard input (header lines for "-H @-"), then closed
  int limit_seconds = 60;             // curl is ended once it runs this long plus a grace period
  std::size_t max_out = 1 << 20;      // standard output kept; past it curl is ended
};

struct CurlRun {
  std::uint32_t exit_code = 0;
  std::string out;
  std::string err;             // its first 64 KiB
  bool out_too_large = false;  // standard output passed max_out; curl was stopped
};

// The whole argument list: "-q" (first, so no curlrc is read), "--globoff"
// (no "[1-3]" or "{a,b}" patterns in addresses), "--noproxy *" when the
// address's host is this machine (http or https), the options, "--url", address.
std::vector<std::string> curl_arguments(const CurlRequest& request);

// Runs curl with curl_arguments(request) and waits for it. Fails only when
// curl cannot be started, given its input or waited for, with the system's
// error text; a curl that ran and failed is a CurlRun with its exit code.
// Blocks: call off the UI thread.
Result<CurlRun> run_curl(const CurlRequest& request);

}  // namespace nalvo::platform
