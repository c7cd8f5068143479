// "test_api": one tiny chat-completions request through curl, answering a
// success object or one sentence that tells the user what to fix.
//
// curl gets "-q" first (no user configuration file is read), the address only
// after "--url" and only when it begins with http:// or https://, no redirect
// following, no URL globbing, and the key only on its standard input, never on
// the command line; a plain-http address on this machine goes to no proxy
// (platform/curl.h). The reply is read up to 1 MiB (a larger one is an error),
// and an error text is cut to a few hundred bytes before it reaches the page.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace nalvo::accounts {

struct ApiTestEnv {
  std::string curl = "curl";  // a bare name is looked up in PATH
};

// Arguments "apiKey", "baseUrl" (strings) and "model" (string, null or absent).
// Blocks until curl ends (at most its 15-second limit): call off the UI thread.
Result<nlohmann::json> test_api(const nlohmann::json& args, const ApiTestEnv& env = {});

// The user sentence for a known failure, else the text unchanged.
std::string sanitize_api_test_error(const std::string& error);

// The compact request body for `model`.
std::string api_test_request_body(const std::string& model);

}  // namespace nalvo::accounts
