/*
 * Checks how request paths become table keys, which file serve() answers with, and how the content
 * security policy is amended for a page. Most cases run on fixture_assets() and compare the
 * answers with the fixture files on disk; the Unpack and AppAssets cases walk the program's own
 * table from app_assets(). Expected hashes and nonces are taken from the served bodies, so a
 * policy is checked against the very bytes it was sent with.
 */
#include "shell/embedded/serve.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "common/testing/read_file.h"
#include "shell/embedded/policy.h"
#include "shell/embedded/sha256_for_test.h"
#include "shell/embedded/unpack.h"

namespace nalvo::embedded {
// Declared outside the unnamed namespace, which would give it internal linkage and keep it from
// being defined in another source file.
const Assets& fixture_assets();

namespace {

// The tests below rely on its shape: six directives, with exactly two sources each in script-src
// and style-src. Hashes and nonces are expected from the third source on.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' https: http:";
constexpr std::string_view kOrigin = "nalvo://localhost";

namespace fs = std::filesystem;
using nalvo::testing::read_file;

// Paths as UTF-8, so that a non-ASCII file name opens under Windows too.
fs::path utf8_path(std::string_view p) { return fs::path(std::u8string(p.begin(), p.end())); }

// Takes a path without a leading "/", unlike a table key, because the separator is added here.
std::string fixture_file(const std::string& rel) { return read_file(utf8_path(NALVO_EMBED_FIXTURE "/" + rel)); }

// The backslash rule is set explicitly instead of left at the platform's default, so the same
// cases hold on Windows and elsewhere. The policy and origin are views of constants and stay valid
// for as long as the options are used.
ServeOptions options(bool backslash = false) {
  ServeOptions o;
  o.policy = kPolicy;
  o.origin = kOrigin;
  o.backslash_separates = backslash;
  return o;
}

// Indexes the policy by directive name, which loses the order of the directives; of two with the
// same name the later one wins. Reading a missing name with [] gives an empty list.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
  std::map<std::string, std::vector<std::string>> out;
  for (auto& d : parse_policy(policy)) out[d.name] = d.sources;
  return out;
}

// Escapes are decoded before the path is split, so "%2f" yields a separator: "/a%2Db%2fc" becomes
// "/a-b/c". Repair of UTF-8 also follows decoding: "%FF" turns into U+FFFD while "%41" becomes a
// plain "A". That expected key is written as two literals because "A" would otherwise be read as
// another hex digit of the escape before it.
TEST(KeyForPath, FormsTableKeys) {
  struct Case {
    std::string_view path;
    bool backslash;
    std::string_view key;
  } cases[] = {
      {"", false, "/index.html"},
      {"/", false, "/index.html"},
      {"/assets/a.css/", false, "/assets/a.css"},
      {"/assets//a.js", false, "/assets/a.js"},
      {"assets/./a.js", false, "/assets/a.js"},
      {"/a%2Db%2fc", false, "/a-b/c"},          // decoded "/" separates too
      {"/%C3%BC", false, "/\xC3\xBC"},
      {"/%FF%41", false, "/\xEF\xBF\xBD" "A"},  // invalid UTF-8 becomes U+FFFD
      {"/100%zz", false, "/100%zz"},            // not an escape: kept
      {"/a\\b", false, "/a\\b"},
      {"/a\\b", true, "/a/b"},
      {"/../index.html", false, "/../index.html"},  // kept literal, never matches upward
  };
  for (const auto& c : cases)
    EXPECT_EQ(key_for_path(c.path, c.backslash), c.key) << "path " << c.path;
}

// The rows cover each step of the lookup. "/" forms the key "/index.html" directly, "/index" is
// found with ".html" added, and "/docs" is found only at the third try, "/docs/index.html".
TEST(Serve, AnswersTheCandidateInOrder) {
  struct Case {
    std::string_view path;
    bool backslash;
    std::string_view file;  // fixture file expected, "" for the page shell
    std::string_view type;
  } cases[] = {
      {"/", false, "", "text/html"},
      {"", false, "", "text/html"},
      {"/index", false, "", "text/html"},
      {"/about", false, "about.html", "text/html"},
      {"/docs", false, "docs/index.html", "text/html"},
      {"/docs/", false, "docs/index.html", "text/html"},
      {"/assets/style-Zz9.css/", false, "assets/style-Zz9.css", "text/css"},
      {"/assets/main%2DAbC1.js", false, "assets/main-AbC1.js", "text/javascript"},
      {"/assets/100%25%20%C3%BC.txt", false, "assets/100% \xC3\xBC.txt",
       "application/octet-stream"},
      {"/assets\\lazy-a-b.js", true, "assets/lazy-a-b.js", "text/javascript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    Response r = serve(fixture_assets(), c.path, options(c.backslash));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, c.type);
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), kOrigin);
    // Only pages carry a policy; scripts, styles and other files must come without that header.
    bool page = c.type == "text/html";
    EXPECT_EQ(r.header("Content-Security-Policy") != nullptr, page);
    // The page shell has style elements that get new nonces on every call, so its body cannot
    // equal the file on disk and is recognised by its title.
    if (c.file.empty()) {
      EXPECT_NE(r.body.find("<title>Fixture</title>"), std::string::npos);
    } else if (!page) {
      EXPECT_EQ(r.body, fixture_file(std::string(c.file)));
    } else {
      EXPECT_EQ(r.body, fixture_file(std::string(c.file)));  // no style elements there
    }
  }
}

// Only the files of the table are answered: at any other path the page shell
// would load its files from the wrong place, or be a page of the window's
// origin that no file of the table made. There the window gets a page that
// sends it to the page shell, runs nothing and tells nothing of the path.
TEST(Serve, APathThatNamesNoFileSendsTheWindowToThePageShell) {
  // Each path misses all three candidates. "/assets", for example, is a directory of the fixture,
  // but neither "/assets.html" nor "/assets/index.html" exists. The last path decodes to a script
  // element, to show that the answer does not repeat the path.
  const std::string_view paths[] = {
      "/no/such/file.txt",
      "/settings/profile",  // a route: the page has none
      "/assets",
      "/assets/",
      "/assets/index.html",
      "/docs/about",
      "/assets/main-AbC1.js.map",
      "/ASSETS/main-AbC1.js",  // keys are exact
      "/assets\\lazy-a-b.js",  // a backslash separates nothing here
      "/../index.html",
      "/%3Cscript%3Ealert(1)%3C%2Fscript%3E",
  };
  for (const auto path : paths) {
    SCOPED_TRACE(std::string(path));
    Response r = serve(fixture_assets(), path, options());
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.content_type, "text/html");
    EXPECT_NE(r.body.find(R"(<meta http-equiv="refresh" content="0; url=/index.html">)"), std::string::npos) << r.body;
    // "Fixture" is in the page shell's title, so finding it would mean the shell was served here.
    // The next check looks for the bare word "script", which would turn up whether the path was
    // repeated raw, HTML-escaped or still percent-encoded.
    EXPECT_EQ(r.body.find("Fixture"), std::string::npos);
    EXPECT_EQ(r.body.find("script"), std::string::npos);
    ASSERT_NE(r.header("Content-Security-Policy"), nullptr);
    // Compared as a whole, since this page must not get the configured policy, which would allow
    // scripts from the window's origin.
    EXPECT_EQ(*r.header("Content-Security-Policy"), "default-src 'none'");
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), kOrigin);
  }
  // The page shell it leads to is answered.
  EXPECT_EQ(serve(fixture_assets(), "/index.html", options()).status, 200);
}

TEST(Serve, LogsEachMissAndTheFailureAsAnError) {
  std::vector<std::string> debug, errors;
  auto o = options();
  o.debug_log = [&](const std::string& line) { debug.push_back(line); };
  o.error_log = [&](const std::string& line) { errors.push_back(line); };
  EXPECT_EQ(serve(fixture_assets(), "/chat/42", o).status, 404);
  EXPECT_EQ(debug, (std::vector<std::string>{"embedded file not found: /chat/42",
                                             "embedded file not found: /chat/42.html",
                                             "embedded file not found: /chat/42/index.html"}));
  // A 404 is an ordinary answer: its misses go to the debug log only, and the error log is kept
  // for status 500.
  EXPECT_TRUE(errors.empty());

  // Found at once: nothing logged.
  debug.clear();
  EXPECT_EQ(serve(fixture_assets(), "/", o).status, 200);
  EXPECT_TRUE(debug.empty());

  // No page shell either: the misses, then the failure with the answer's text.
  debug.clear();
  // With an empty table the redirect would have no page to lead to, so the path that would
  // otherwise be a 404 becomes a 500.
  Response r = serve(Assets{}, "/chat", o);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(debug, (std::vector<std::string>{"embedded file not found: /chat",
                                             "embedded file not found: /chat.html",
                                             "embedded file not found: /chat/index.html"}));
  // Exactly one error line, equal to the body, so the log and the window tell the same text.
  EXPECT_EQ(errors, (std::vector<std::string>{r.body}));
}

TEST(Serve, PolicyListsTheHashesOfTheServedScripts) {
  Response page = serve(fixture_assets(), "/", options());
  ASSERT_NE(page.header("Content-Security-Policy"), nullptr);
  auto ds = directives(*page.header("Content-Security-Policy"));

  // The hashes are computed from the bodies as served, because the browser hashes the bytes it
  // receives. Two script files and two inline scripts give the set its members.
  std::set<std::string> expected;
  for (auto path : {"/assets/main-AbC1.js", "/assets/lazy-a-b.js"})
    expected.insert(testing::hash_source(serve(fixture_assets(), path, options()).body));
  // [\s\S] is used because "." does not match a line break in this regex syntax, and the lazy *?
  // stops at the nearest closing tag, so two scripts are not taken as one. Only script tags
  // without attributes match.
  std::regex inline_script(R"re(<script>([\s\S]*?)</script>)re");
  int inline_count = 0;
  for (std::sregex_iterator it(page.body.begin(), page.body.end(), inline_script), end; it != end;
       ++it, ++inline_count)
    expected.insert(testing::hash_source((*it)[1].str()));
  EXPECT_EQ(inline_count, 2);

  const auto& script = ds["script-src"];
  // Must stop the test when it fails: begin() + 2 below would run past the end of a shorter list.
  ASSERT_GE(script.size(), 2u);
  EXPECT_EQ(script[0], "'self'");
  EXPECT_EQ(script[1], "'unsafe-inline'");
  EXPECT_EQ(std::set<std::string>(script.begin() + 2, script.end()), expected);
  // The set comparison ignores repeated sources; the count catches a hash that is listed twice.
  EXPECT_EQ(script.size(), 2 + expected.size());
  // Untouched directives keep their sources.
  EXPECT_EQ(ds["connect-src"], (std::vector<std::string>{"'self'", "https:", "http:"}));
  // script-src and style-src are both in the configured policy, so amending extends them and adds
  // no seventh directive.
  EXPECT_EQ(ds.size(), 6u);
}

TEST(Serve, EveryStyleElementGetsAFreshNonceListedInThePolicy) {
  // Kept across both deliveries: with two style elements each, four different nonces must be
  // collected.
  std::set<std::string> seen;
  for (int delivery = 0; delivery < 2; ++delivery) {
    Response page = serve(fixture_assets(), "/index.html", options());
    EXPECT_EQ(page.body.find(kStyleNoncePlaceholder), std::string::npos);
    EXPECT_EQ(page.body.find("stale"), std::string::npos);
    std::regex nonce_attr(R"re(<style nonce="([0-9]+)")re");
    std::vector<std::string> nonces;
    for (std::sregex_iterator it(page.body.begin(), page.body.end(), nonce_attr), end; it != end;
         ++it)
      nonces.push_back((*it)[1].str());
    ASSERT_EQ(nonces.size(), 2u);
    // Copied, not bound by reference, because the map it is read from is a temporary that ends
    // with this statement.
    auto style = directives(*page.header("Content-Security-Policy"))["style-src"];
    // Nonces follow the configured sources in the order of the style elements in the page, one for
    // each element.
    EXPECT_EQ(style, (std::vector<std::string>{"'self'", "'unsafe-inline'",
                                               "'nonce-" + nonces[0] + "'",
                                               "'nonce-" + nonces[1] + "'"}));
    for (auto& n : nonces) EXPECT_TRUE(seen.insert(n).second) << "nonce reused: " << n;
  }
}

TEST(Serve, DamagedEntryIsAnErrorNotThePageShell) {
  static const unsigned char kJunk[] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
  const File* shell = fixture_assets().find("/index.html");
  ASSERT_NE(shell, nullptr);
  // The table holds a good page shell beside the damaged entry, so a fallback to the shell would
  // be possible and would show up as a status other than 500.
  const File files[] = {{"/app.js", {kJunk, sizeof kJunk}, 6}, *shell};
  Assets assets{files, {}, {}};
  Response r = serve(assets, "/app.js", options());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_NE(r.body.find("/app.js"), std::string::npos);
  EXPECT_EQ(r.header("Content-Security-Policy"), nullptr);

  // Truncating a good stream is caught as well.
  const File cut[] = {{"/index.html", shell->data.first(shell->data.size() / 2), 0}};
  EXPECT_EQ(serve(Assets{cut, {}, {}}, "/", options()).status, 500);
}

TEST(Serve, TableWithoutPageShellAnswers500) {
  Assets empty{};
  Response r = serve(empty, "/anything", options());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), kOrigin);
}

// The first row lacks 'self' in script-src and gets it appended before the hash; the second has no
// script-src and gets one. The third has stray spaces and an empty directive, and its existing
// 'self' is not repeated. A style-src is expected only where the page has a style element.
TEST(AmendPolicy, AddsSelfAndCreatesMissingDirectives) {
  const std::string_view hashes[] = {"'sha256-A='"};
  struct Case {
    std::string_view policy;
    std::string_view page;
    std::string_view want_script;  // "" when absent
    std::string_view want_style;
  } cases[] = {
      {"script-src 'unsafe-inline'", "", "'unsafe-inline' 'self' 'sha256-A='", ""},
      {"default-src 'self'", "", "'self' 'sha256-A='", ""},
      {"  style-src   a  ;;script-src 'self' ", "<style nonce=\"__NALVO_STYLE_NONCE__\">",
       "'self' 'sha256-A='", "a 'self' 'nonce-#'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.policy));
    std::string page(c.page);
    auto ds = directives(amend_policy(c.policy, page, hashes, {}));
    // Nonces differ from run to run, so each is replaced by a fixed text before comparing. An
    // absent directive joins to "", as the empty expectations need.
    auto join = [](const std::vector<std::string>& v) {
      std::string s;
      for (auto& x : v) s += (s.empty() ? "" : " ") + (x.rfind("'nonce-", 0) == 0 ? "'nonce-#'" : x);
      return s;
    };
    EXPECT_EQ(join(ds["script-src"]), c.want_script);
    EXPECT_EQ(join(ds["style-src"]), c.want_style);
  }
  // Parsing and joining again normalises the text: runs of spaces shrink to one and empty
  // directives disappear.
  EXPECT_EQ(join_policy(parse_policy(" a  b ;c;; d e f ")), "a b; c; d e f");
}

// The expected size only sizes the buffer: too small, too large or absent,
// every entry unpacks to the same bytes, and damage is still caught.
TEST(Unpack, TheSizeHintNeverChangesTheResult) {
  const Assets& app = app_assets();
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(app.files.empty());
  for (const File& f : app.files) {
    auto exact = unpack(f.data, f.size);
    ASSERT_TRUE(exact.ok()) << f.key << ": " << exact.error();
    EXPECT_EQ(exact->size(), f.size) << f.key;
    for (std::size_t hint : {std::size_t{0}, std::size_t{1}, f.size / 3, f.size + 4097}) {
      auto again = unpack(f.data, hint);
      ASSERT_TRUE(again.ok()) << f.key << " hint " << hint;
      // Compared inside EXPECT_TRUE so that a failure does not print two whole files; EXPECT_EQ
      // would.
      EXPECT_TRUE(*again == *exact) << f.key << " hint " << hint;
    }
    // Streams of 16 bytes or fewer are left out, so more than 8 bytes remain after the cut.
    if (f.data.size() > 16) {
      EXPECT_FALSE(unpack(f.data.first(f.data.size() - 8), f.size).ok()) << f.key << " cut short";
      std::vector<unsigned char> extra(f.data.begin(), f.data.end());
      extra.push_back(0);
      EXPECT_FALSE(unpack(extra, f.size).ok()) << f.key << " with a byte after the stream";
    }
  }
}

// Every file of the built page comes back from the program's own table as it
// is on disk; pages differ only by the nonce their style elements get.
TEST(AppAssets, ServesEveryBuiltFileByteForByte) {
  const Assets& app = app_assets();
  const fs::path dist = utf8_path(NALVO_DIST_DIR);
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // The generic form has "/" between the parts on Windows too, as table keys do: assets/a.js
    // under the directory becomes "/assets/a.js".
    const std::u8string rel = fs::relative(entry.path(), dist).generic_u8string();
    const std::string key = "/" + std::string(rel.begin(), rel.end());
    SCOPED_TRACE(key);
    ASSERT_NE(app.find(key), nullptr);
    // The key serves as the request path without being encoded, which holds while no built file
    // name contains "%" followed by two hex digits.
    Response r = serve(app, key, options());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.content_type, content_type_for(key));
    std::string want = read_file(entry.path());
    if (r.content_type == "text/html") {
      // Removes the attribute with its leading space, so a style tag that gained only a nonce
      // reads as it does on disk.
      EXPECT_EQ(std::regex_replace(r.body, std::regex(R"re( nonce="[0-9]+")re"), ""), want);
    } else {
      EXPECT_EQ(r.body.size(), want.size());
      EXPECT_TRUE(r.body == want);
    }
  }
  // The loop shows that each file on disk is in the table; equal counts show that the table has no
  // further entries.
  EXPECT_EQ(files, app.files.size());
  EXPECT_GE(files, 2u);
}

// By absolute path: the page's files load from wherever the page is shown.
TEST(AppAssets, PageShellNamesOnlyFilesOfTheTableByAbsolutePath) {
  const Assets& app = app_assets();
  Response page = serve(app, "/", options());
  ASSERT_EQ(page.status, 200);
  std::regex ref(R"re((?:src|href)="([^"]*)")re");
  int refs = 0;
  for (std::sregex_iterator it(page.body.begin(), page.body.end(), ref), end; it != end; ++it) {
    ++refs;
    const std::string target = (*it)[1].str();
    // A target starting with "//" names another host, not a path of this origin, so it is ruled
    // out although it starts with "/".
    ASSERT_TRUE(target.starts_with("/") && !target.starts_with("//")) << target;
    EXPECT_NE(app.find(target), nullptr) << target;
  }
  EXPECT_GE(refs, 2);
  auto script = directives(*page.header("Content-Security-Policy"))["script-src"];
  // The two configured sources, then one hash for each script file of the table and one for each
  // inline script of this page.
  EXPECT_EQ(script.size(), 2 + app.script_hashes.size() + app.inline_hashes("/index.html").size());
}

}  // namespace
}  // namespace nalvo::embedded
