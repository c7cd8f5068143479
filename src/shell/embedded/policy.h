// The content security policy of a delivered page: the configured policy
// amended with the page's script hashes and fresh nonces.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nalvo::embedded {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits at ";"; per part the first word is the name, the rest its sources.
// Empty parts are dropped.
std::vector<Directive> parse_policy(std::string_view policy);
// "name src src; name src".
std::string join_policy(const std::vector<Directive>& directives);

// The decimal text of an unpredictable unsigned 64-bit number.
std::string fresh_nonce();

// Replaces every nonce placeholder in page by its own fresh nonce and returns
// the policy with those nonces, the script-file hashes and the page's inline
// hashes added to "script-src" / "style-src" ("'self'" added when missing).
std::string amend_policy(std::string_view policy, std::string& page,
                         std::span<const std::string_view> script_hashes,
                         std::span<const std::string_view> inline_hashes);

}  // namespace nalvo::embedded
