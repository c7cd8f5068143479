/*
 * Tests the compiled-in configuration, icon and grant as they ship, and the parsers behind them
 * with small texts and files built here. The grant tests share a fixture that loads the
 * compiled-in grant; they follow a call from check_command, which decides and hands out scopes, to
 * path_in_scope, which applies them to a path. Expected values are written out in full, so a
 * change to the manifest texts usually needs a matching change here.
 */
#include <gtest/gtest.h>

#include "shell/manifest/app_config.h"
#include "shell/manifest/glob.h"
#include "shell/manifest/grant.h"
#include "shell/manifest/icon.h"
#include "shell/manifest/manifest_data.h"

namespace nalvo::manifest {
namespace {

TEST(AppConfig, CompiledInValues) {
  auto c = load_app_config();
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->product_name, "Nalvo-Flarecrest");
  EXPECT_EQ(c->version, kVersion);
  // The three escaped bytes are an em dash in UTF-8.
  EXPECT_EQ(c->package_description, "Nalvo Desktop \xE2\x80\x94 AI Chat & Code Assistant");
  EXPECT_EQ(c->csp,
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src "
            "'self' https: http:");
  EXPECT_EQ(c->csp.size(), 171u);
  ASSERT_EQ(c->windows.size(), 1u);
  const WindowConfig* w = c->window("main");
  // The assertion ends the test on null, before the lines below dereference w.
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->title, "Nalvo-Flarecrest");
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(std::pair(w->width, w->height), std::pair(1200, 800));
  EXPECT_EQ(w->min_width, 800);
  EXPECT_EQ(w->min_height, 600);
  EXPECT_TRUE(w->resizable && w->maximizable && w->accept_first_mouse);
  EXPECT_FALSE(w->zoom_hotkeys);
  EXPECT_EQ(c->window("other"), nullptr);
}

TEST(AppConfig, VersionsAndIconFromTheBuild) {
  // Written out rather than derived, so a version bump has to be made here too. The numeric form
  // drops the pre-release part.
  EXPECT_EQ(kVersion, "3.0.3-alpha.10");
  EXPECT_EQ(kNumericVersion, "3.0.3");
  // The window icon is the icon file's first image, 48 pixels square.
  auto icon = first_icon_image(kIconIco);
  ASSERT_TRUE(icon.ok()) << icon.error();
  EXPECT_EQ(icon->width, 48);
  EXPECT_EQ(icon->height, 48);
  // 48 * 48 pixels of 4 bytes each.
  EXPECT_EQ(icon->rgba.size(), 9216u);
}

// An icon file of one 2 x 2 image: `bgra` holds the bottom row first, as
// bitmaps store it; `mask` one byte per row (bottom first), high bit leftmost.
std::string ico_file(std::string bgra, std::string mask = std::string(2, '\0'), int bits = 32) {
  // Writes the low byte first, the order in which the decoder reads.
  auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  std::string masks;
  // A 2-pixel row needs only two bits, but mask rows are padded to 4 bytes, so three zero bytes
  // follow each.
  for (char row : mask) masks += std::string(1, row) + std::string(3, '\0');  // rows of 4 bytes
  // The header is 40 bytes: 16 of fields and 24 zeros, which also leave the compression field at
  // 0. The height is given as 4 for 2 visible rows, since it counts the mask's rows as well.
  std::string dib = le(40, 4) + le(2, 4) + le(4, 4) + le(1, 2) + le(bits, 2) + std::string(24, '\0') + bgra + masks;
  // The directory takes 6 + 16 = 22 bytes, hence the image offset of 22. With 16 colour bytes and
  // 8 mask bytes the bitmap is 64 bytes and the whole file 86.
  return le(0, 2) + le(1, 2) + le(1, 2) + std::string{2, 2, 0, 0} + le(1, 2) + le(32, 2) + le(dib.size(), 4) +
         le(22, 4) + dib;
}

TEST(Icon, FirstImageAsStraightRgbaTopRowFirst) {
  // Bottom row: red, green; top row: blue, half-clear white.
  std::string bgra = std::string("\x00\x00\xff\xff\x00\xff\x00\xff", 8) + std::string("\xff\x00\x00\xff\xff\xff\xff\x80", 8);
  auto icon = first_icon_image(ico_file(bgra));
  ASSERT_TRUE(icon.ok()) << icon.error();
  EXPECT_EQ(std::pair(icon->width, icon->height), std::pair(2, 2));
  EXPECT_EQ(icon->rgba, std::string("\x00\x00\xff\xff\xff\xff\xff\x80\xff\x00\x00\xff\x00\xff\x00\xff", 16));

  // No alpha at all: the mask gives the shape (a set bit is clear).
  std::string opaque = std::string("\x01\x02\x03\x00", 4) + std::string(12, '\0');
  // The bottom row's 0x40 sets the second bit, clearing the right pixel; the top row's 0x80 clears
  // the left one.
  auto masked = first_icon_image(ico_file(opaque, std::string("\x40\x80", 2)));
  ASSERT_TRUE(masked.ok()) << masked.error();
  std::string alpha;
  for (std::size_t i = 3; i < masked->rgba.size(); i += 4) alpha += masked->rgba[i];
  EXPECT_EQ(alpha, std::string("\x00\xff\xff\x00", 4));  // top row: left clear; bottom row: right clear
  // Bytes 8 to 11 are the bottom left pixel, the first one stored: 01 02 03 comes out as 03 02 01,
  // made opaque by the mask.
  EXPECT_EQ(masked->rgba.substr(8, 4), std::string("\x03\x02\x01\xff", 4));

  // Each broken file below is this one with a single fault, or one built with 8 bits per pixel.
  // Cutting 20 bytes leaves 66, of which 44 follow the offset, too few for the 64 announced.
  std::string good = ico_file(std::string(16, '\x7f'));
  std::string png_first = good;
  png_first.replace(22, 4, "\x89PNG");
  struct Case {
    std::string file, error;
  } broken[] = {
      {"", "not an icon file"},
      {good.substr(0, 4) + std::string(2, '\0') + good.substr(6), "the icon file holds no image"},
      {good.substr(0, good.size() - 20), "the first image lies outside the file"},
      {png_first, "the first image is a PNG, not a bitmap"},
      {ico_file(std::string(16, '\x7f'), std::string(2, '\0'), 8), "the first image is not a 32-bit bitmap"},
  };
  for (const auto& c : broken) {
    auto r = first_icon_image(c.file);
    // A file that decodes by mistake yields "decoded", which equals none of the expected errors,
    // so the case fails.
    EXPECT_EQ(r.ok() ? "decoded" : r.error(), c.error);
  }
}

// After the first text, each case has one defect: no product name, a two-part version, an empty
// window list, a width that is text. Only the failure is checked, not its message.
TEST(AppConfig, RefusesBrokenConfigurations) {
  const char* cases[] = {
      "not json",
      R"({"version":"1.0.0","identifier":"x","security":{"csp":""},"windows":[{}]})",
      R"({"productName":"p","version":"1.0","identifier":"x","security":{"csp":""},"windows":[{}]})",
      R"({"productName":"p","version":"1.0.0","identifier":"x","security":{"csp":""},"windows":[]})",
      R"({"productName":"p","version":"1.0.0","identifier":"x","security":{"csp":""},"windows":[{"width":"wide"}]})",
  };
  for (auto text : cases) EXPECT_FALSE(parse_app_config(text).ok()) << text;
}

// The refused forms include a leading zero in a number or numeric pre-release part, an empty
// pre-release and a "v" prefix.
TEST(SemanticVersion, AcceptsOnlyFullVersions) {
  for (auto v : {"3.0.3-alpha.10", "1.2.3", "0.0.0+build.7", "1.0.0-rc.1+x"})
    EXPECT_TRUE(is_semantic_version(v)) << v;
  for (auto v : {"3.0", "03.0.3", "1.2.3-", "1.2.3-01", "v1.2.3", ""})
    EXPECT_FALSE(is_semantic_version(v)) << v;
}

// A single star and a question mark stop at a slash, while a double star crosses it and also
// matches empty text. The last text has no "b", so the repeated stars give a backtracking matcher
// many splits to try before it can fail.
TEST(Glob, Patterns) {
  struct Case {
    const char *pattern, *text;
    bool match;
  } cases[] = {
      {"main", "main", true},      {"main", "main2", false},   {"ma*", "main", true},
      {"**", "/home/u/Desktop/a.txt", true},                  {"**", "", true},
      {"**", "C:/Users/u/a.txt", true},
      {"/home/*", "/home/u", true}, {"/home/*", "/home/u/a", false},
      {"/home/**", "/home/u/a", true}, {"/home/?", "/home/u", true}, {"?", "/", false},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

class GrantTest : public ::testing::Test {
 protected:
  // Runs before each test, so each has its own copy of the grant; a failed assertion here keeps
  // the test body from running.
  void SetUp() override {
    auto g = load_grant();
    ASSERT_TRUE(g.ok()) << g.error();
    grant = std::move(*g);
  }
  Grant grant;
};

TEST_F(GrantTest, HoldsExactlyTheListedCommands) {
  // An exact count, so that a command added to the grant unnoticed fails the test.
  EXPECT_EQ(grant.allowed.size(), 102u);
  EXPECT_TRUE(grant.denied.empty());
  EXPECT_FALSE(grant.check_app_commands);
}

// Besides commands left out of the grant, the table holds near misses: a trailing space, an
// upper-case group, and names without a command part. They show that names are compared exactly.
TEST_F(GrantTest, DecisionsForTheMainWindow) {
  const Caller main{"main", true};
  struct Case {
    const char* command;
    bool allowed;
  } cases[] = {
      {"plugin:app|version", true},          {"plugin:app|name", true},
      {"plugin:event|listen", true},         {"plugin:event|unlisten", true},
      {"plugin:fs|read_file", true},         {"plugin:fs|read_text_file", true},
      {"plugin:fs|read_dir", true},          {"plugin:dialog|open", true},
      {"plugin:dialog|ask", false},          {"plugin:dialog|confirm", false},
      {"plugin:fs|write_text_file", false},  {"plugin:fs|remove", false},
      {"plugin:fs|stat", false},             {"plugin:fs|rename", false},
      {"plugin:shell|open", true},           {"plugin:shell|execute", false},
      {"plugin:shell|spawn", false},         {"plugin:shell|kill", false},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|start_dragging", false}, {"plugin:window|set_title", false},
      {"plugin:window|close", false},        {"plugin:app|hide", false},
      {"plugin:global-shortcut|register", true},
      {"plugin:global-shortcut|unregister_all", false},
      {"plugin:fs|read_file ", false},       {"plugin:FS|read_file", false},
      {"plugin:fs", false},                  {"plugin:", false},
  };
  for (const auto& c : cases) {
    auto r = check_command(grant, c.command, main);
    EXPECT_EQ(r.ok(), c.allowed) << c.command;
    if (!c.allowed && !r.ok() && std::string_view(c.command).starts_with("plugin:")) {
      EXPECT_EQ(r.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

// The first caller has the right label but a remote page; the others are local with the wrong
// label. "main2" shows that a label merely beginning with "main" does not match.
TEST_F(GrantTest, OtherWindowsAndRemotePagesGetNothing) {
  for (const Caller& who : {Caller{"main", false}, Caller{"second", true}, Caller{"", true},
                            Caller{"main2", true}}) {
    for (auto cmd : {"plugin:app|version", "plugin:fs|read_file", "plugin:event|listen"}) {
      auto r = check_command(grant, cmd, who);
      ASSERT_FALSE(r.ok()) << cmd << " from " << who.window_label;
      EXPECT_EQ(r.error(), std::string("Command ") + cmd + " not allowed by ACL");
    }
  }
}

TEST_F(GrantTest, ProgramCommandsAreNotChecked) {
  for (const Caller& who : {Caller{"main", true}, Caller{"other", false}})
    EXPECT_TRUE(check_command(grant, "send_message", who).ok());
  // Not a plug-in name either: it goes to the dispatcher, which knows no such command.
  EXPECT_TRUE(check_command(grant, "PLUGIN:fs|read_file", Caller{"main", true}).ok());
}

TEST_F(GrantTest, ReadScopesCoverEveryPathAndNothingElseHasOne) {
  const Caller main{"main", true};
  for (auto cmd : {"plugin:fs|read_file", "plugin:fs|read_text_file", "plugin:fs|read_dir"}) {
    auto s = check_command(grant, cmd, main);
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(path_in_scope(*s, "/home/u/Desktop/notes.txt")) << cmd;
    EXPECT_TRUE(path_in_scope(*s, "/")) << cmd;
  }
  // These commands are allowed but get no allow pattern that covers the path, so an allowed
  // command alone opens no file. The last name extends "read_text_file" and still does not inherit
  // its scope.
  for (auto cmd : {"plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|read_text_file_lines"}) {
    auto s = check_command(grant, cmd, main);
    ASSERT_TRUE(s.ok());
    EXPECT_FALSE(path_in_scope(*s, "/home/u/a.txt")) << cmd;
  }
}

// The ssh path matches the command's allow and its deny; the secret path is denied by the group's
// global scope; the last path matches no allow pattern.
TEST(GrantScopes, DenyWinsOverAllow) {
  auto g = parse_grant(R"({"windows":["main"],"allow":{"fs":["read_file"]},
    "scopes":{"fs|read_file":{"allow":[{"path":"/home/**"}],"deny":[{"path":"/home/*/.ssh/**"}]}},
    "globalScopes":{"fs":{"allow":[],"deny":[{"path":"**/secret"}]}}})");
  ASSERT_TRUE(g.ok()) << g.error();
  auto s = check_command(*g, "plugin:fs|read_file", Caller{"main", true});
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(path_in_scope(*s, "/home/u/a.txt"));
  EXPECT_FALSE(path_in_scope(*s, "/home/u/.ssh/id"));
  EXPECT_FALSE(path_in_scope(*s, "/home/u/secret"));
  EXPECT_FALSE(path_in_scope(*s, "/etc/passwd"));
}

}  // namespace
}  // namespace nalvo::manifest
