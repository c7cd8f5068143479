/*
 * Takes a policy apart into directives, adds what one page needs and joins it again. Nonces are
 * written into the page and into the policy in the same call, so the two belong together: a body
 * from one call does not match the policy from another. Directives keep their order, and newly
 * created ones go to the end.
 */
#include "shell/embedded/policy.h"

#include <algorithm>
#include <cstdint>
#include <random>

#include "shell/embedded/assets.h"

namespace nalvo::embedded {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Runs of blanks count as one separator, and blanks at either end yield no empty word.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_blank(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_blank(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Replaces each occurrence of placeholder by a fresh nonce; returns the nonces.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    // Each occurrence gets its own nonce, so a page with three placeholders adds three sources to
    // the policy.
    nonces.push_back(fresh_nonce());
    page.replace(at, placeholder.size(), nonces.back());
    // Continues after the inserted nonce, so replaced text is not searched again.
    at += nonces.back().size();
  }
  return nonces;
}

// Finds the first directive of that name, compared exactly, or appends an empty one. The reference
// points into the vector and holds only until another directive is added.
Directive& directive(std::vector<Directive>& ds, std::string_view name) {
  auto it = std::find_if(ds.begin(), ds.end(), [&](const Directive& d) { return d.name == name; });
  if (it != ds.end()) return *it;
  ds.push_back(Directive{std::string(name), {}});
  return ds.back();
}

void add_sources(std::vector<Directive>& ds, std::string_view name,
                 const std::vector<std::string>& nonces,
                 std::initializer_list<std::span<const std::string_view>> hash_lists) {
  bool any = !nonces.empty();
  for (auto list : hash_lists) any = any || !list.empty();
  // With nothing to add, the directive is not even created: an empty or new "style-src" would take
  // the place of "default-src" for styles and change what the page may load.
  if (!any) return;
  Directive& d = directive(ds, name);
  if (std::find(d.sources.begin(), d.sources.end(), "'self'") == d.sources.end())
    d.sources.emplace_back("'self'");
  // Nonces are wrapped here, but hashes are appended as they are, so the lists must already hold
  // complete, quoted source expressions.
  for (const auto& n : nonces) d.sources.push_back("'nonce-" + n + "'");
  for (auto list : hash_lists)
    for (auto h : list) d.sources.emplace_back(h);
}

}  // namespace

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  std::size_t start = 0;
  // The last part ends at policy.size(), which moves start one past it and ends the loop; an empty
  // policy gives one empty part, which is dropped.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto w = words(policy.substr(start, end - start));
    if (!w.empty()) {
      Directive d{w.front(), {}};
      d.sources.assign(w.begin() + 1, w.end());
      out.push_back(std::move(d));
    }
    start = end + 1;
  }
  return out;
}

std::string join_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::string fresh_nonce() {
  // random_device is the system's entropy source here (getrandom, rand_s),
  // so a page cannot predict the next nonce.
  thread_local std::random_device rd;
  // The first draw fills the upper 32 bits and the second the lower 32, so neither overwrites the
  // other.
  std::uint64_t v = (std::uint64_t{rd()} << 32) ^ std::uint64_t{rd()};
  return std::to_string(v);
}

// For example, "default-src 'self'" with one script nonce 42, no hashes and no style placeholder
// becomes "default-src 'self'; script-src 'self' 'nonce-42'".
std::string amend_policy(std::string_view policy, std::string& page,
                         std::span<const std::string_view> script_hashes,
                         std::span<const std::string_view> inline_hashes) {
  auto ds = parse_policy(policy);
  auto script_nonces = fill_nonces(page, kScriptNoncePlaceholder);
  add_sources(ds, "script-src", script_nonces, {script_hashes, inline_hashes});
  auto style_nonces = fill_nonces(page, kStyleNoncePlaceholder);
  add_sources(ds, "style-src", style_nonces, {});
  return join_policy(ds);
}

}  // namespace nalvo::embedded
