#include "shell/embedded/serve.h"

#include <algorithm>
#include <array>

#include "shell/embedded/policy.h"
#include "shell/embedded/unpack.h"
#include "common/utf8.h"
#include "common/percent_decode.h"

namespace nalvo::embedded {
namespace {

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - suffix.size(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
  });
}

// What a path that names no file gets: an empty page that sends the window
// on to the page shell. It names nothing of the path it was asked for and
// may load and run nothing.
constexpr std::string_view kWayBackPage =
    "<!doctype html><html><head><meta charset=\"utf-8\">"
    "<meta name=\"color-scheme\" content=\"light dark\">"
    "<meta http-equiv=\"refresh\" content=\"0; url=/index.html\">"
    "<title>Nalvo-Flarecrest</title></head><body></body></html>";
constexpr std::string_view kWayBackPolicy = "default-src 'none'";

Response error_response(int status, std::string text, const ServeOptions& o) {
  if (o.error_log) o.error_log(text);
  Response r;
  r.status = status;
  r.content_type = "text/plain";
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(o.origin));
  r.body = std::move(text);
  return r;
}

}  // namespace

const std::string* Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

const File* Assets::find(std::string_view key) const {
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const File& f, std::string_view k) { return f.key < k; });
  if (it == files.end() || it->key != key) return nullptr;
  return &*it;
}

std::span<const std::string_view> Assets::inline_hashes(std::string_view key) const {
  auto it = std::lower_bound(pages.begin(), pages.end(), key,
                             [](const PageHashes& p, std::string_view k) { return p.key < k; });
  if (it == pages.end() || it->key != key) return {};
  return it->hashes;
}

std::string key_for_path(std::string_view path, bool backslash_separates) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = to_valid_utf8(percent_decode(path));
  std::string_view p = decoded;
  if (p.empty()) {
    p = "index.html";
  } else if (p.front() == '/') {
    p.remove_prefix(1);
  }
  // Components joined with "/"; empty and "." components drop out, ".." stays
  // literal (the table has no such key, so it can never climb anywhere).
  std::string key;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = i;
    while (j < p.size() && p[j] != '/' && !(backslash_separates && p[j] == '\\')) ++j;
    auto part = p.substr(i, j - i);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    i = j + 1;
  }
  if (key.empty()) key = "/";
  return key;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [ext, type] : kTypes)
    if (ends_with_ci(key, ext)) return type;
  return "application/octet-stream";
}

Response serve(const Assets& assets, std::string_view path, const ServeOptions& o) {
  const std::string key = key_for_path(path, o.backslash_separates);
  const std::string candidates[] = {key, key + ".html", key + "/index.html"};

  const File* file = nullptr;
  for (const auto& c : candidates) {
    file = assets.find(c);
    if (file) break;
    if (o.debug_log) o.debug_log("embedded file not found: " + c);
  }
  if (!file) {
    // The page has no routes of its own: the page shell at another path
    // would be a window that never starts.
    if (!assets.find("/index.html")) return error_response(500, "no embedded file for " + std::string(path), o);
    Response r;
    r.status = 404;
    r.content_type = "text/html";
    r.headers.emplace_back("Content-Security-Policy", std::string(kWayBackPolicy));
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(o.origin));
    r.body = std::string(kWayBackPage);
    return r;
  }

  // A damaged entry is a build fault: answering it with another file (the
  // page shell) would hide that, so it is an error of its own.
  auto unpacked = unpack(file->data, file->size);
  if (!unpacked)
    return error_response(500, "embedded file " + std::string(file->key) +
                                   " cannot be unpacked: " + unpacked.error(), o);

  Response r;
  r.content_type = std::string(content_type_for(file->key));
  if (ends_with_ci(file->key, ".html")) {
    r.body = to_valid_utf8(*unpacked);
    r.headers.emplace_back("Content-Security-Policy",
                           amend_policy(o.policy, r.body, assets.script_hashes,
                                        assets.inline_hashes(file->key)));
  } else {
    r.body = std::move(*unpacked);
  }
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(o.origin));
  return r;
}

}  // namespace nalvo::embedded
