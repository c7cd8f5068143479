#include "apple_script.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace kinevo::test {
namespace {

TEST(KinevoAppleScript, TheScriptIsWrappedInATryBlock) {
  std::string wrapped = wrap_apple_script("tell app \"Finder\" to activate\nbeep");
  EXPECT_EQ(wrapped,
            "try\n    tell app \"Finder\" to activate\nbeep\n    return \"OK\"\non error errMsg\n"
            "    return \"ERROR: \" & errMsg\nend try");
  EXPECT_EQ(wrap_apple_script("").size(), 8u + 70u);
}

// A fake osascript: a shell script that writes down what it was given, then
// runs the body.
struct FakeOsascript {
  TempDir dir;
  std::string path;

  explicit FakeOsascript(const std::string& body) {
    path = dir.write("osascript",
                     "#!/bin/sh\n"
                     "d=\"" + dir.path() + "\"\n"
                     "printf '%s' \"$#\" > \"$d/argc\"\n"
                     "printf '%s' \"$1\" > \"$d/arg1\"\n"
                     "printf '%s' \"$2\" > \"$d/arg2\"\n"
                     "cat > \"$d/stdin\"\n" + body + "\n",
                     true);
  }
  Json config() const {
    Json c = default_config();
    c["osascript"] = path;
    return c;
  }
  Outcome run(const Json& script) const { return test::run(action("run_applescript", {{"script", script}}), config()); }
};

TEST(KinevoAppleScript, TheWrappedScriptIsOneArgumentAndInputIsEmpty) {
  // Quotes, substitutions and separators reach osascript untouched: no shell
  // ever reads them.
  std::string script = "do shell script \"echo $HOME\" -- `id`; 'x' && $(false) | \\ \n\ttab";
  FakeOsascript fake("printf '  OK \\n\\n'");
  auto out = fake.run(script);
  EXPECT_EQ(out.result, ok_data({{"output", "OK"}}));
  EXPECT_EQ(fake.dir.read("argc"), "2");
  EXPECT_EQ(fake.dir.read("arg1"), "-e");
  EXPECT_EQ(fake.dir.read("arg2"), wrap_apple_script(script));
  EXPECT_EQ(fake.dir.read("stdin"), "");
  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_EQ(out.events[0], (Json{{"op", "process"}, {"path", fake.path}, {"args", {"-e", wrap_apple_script(script)}}}));
}

TEST(KinevoAppleScript, OutputsAndExitStatusesDecideTheAnswer) {
  struct Case {
    const char* body;
    Json result;
  };
  const Case cases[] = {
      {"printf 'hello world'", ok_data({{"output", "hello world"}})},
      // White space and line breaks go at both ends only (U+3000 included).
      {"printf '\\n \\343\\200\\200 two  words \\t\\r\\n'", ok_data({{"output", "two  words"}})},
      {"printf 'ERROR: Can'\\''t get window 1.'", failure("ERROR: Can't get window 1.")},
      {"printf 'ERRORS are fine'", ok_data({{"output", "ERRORS are fine"}})},
      // Standard error speaks only when standard output is empty.
      {"printf 'warning' >&2", ok_data({{"output", "warning"}})},
      {"printf 'out'; printf 'err' >&2", ok_data({{"output", "out"}})},
      {"printf '\\377\\376'; printf 'fallback' >&2", ok_data({{"output", "fallback"}})},  // not UTF-8: empty
      {"true", ok_data({{"output", ""}})},
      // A failed run is a failure, whatever it printed: its error output first.
      {"printf '1:5: syntax error: Expected end of line. (-2741)' >&2; exit 1",
       failure("1:5: syntax error: Expected end of line. (-2741)")},
      {"printf 'OK'; printf 'execution error' >&2; exit 1", failure("execution error")},
      {"printf 'OK'; exit 1", failure("OK")},
      {"exit 3", failure("osascript failed with exit status 3")},
      {"kill -9 $$", failure("osascript failed with exit status 137")},
  };
  for (const Case& c : cases) {
    FakeOsascript fake(c.body);
    EXPECT_EQ(fake.run("x").result, c.result) << c.body;
  }
}

TEST(KinevoAppleScript, LargeOutputOnBothStreamsIsReadWhole) {
  // 1 MiB on each stream, the error stream first: a runner that read one pipe
  // to its end before the other would never finish.
  FakeOsascript fake("head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o");
  auto out = fake.run("x");
  ASSERT_TRUE(out.result["ok"].get<bool>());
  EXPECT_EQ(out.result["data"]["output"], std::string(1048576, 'o'));
}

TEST(KinevoAppleScript, MissingScriptAndMissingProgram) {
  for (const Json& p : {Json::object(), Json{{"script", nullptr}}, Json{{"script", 5}}, Json{{"script", {"a"}}}}) {
    auto out = run(action("run_applescript", p));
    EXPECT_EQ(out.result, failure("Missing required param: script")) << p;
    EXPECT_TRUE(out.events.empty());
  }
  TempDir dir;
  Json config = default_config();
  config["osascript"] = dir.file("no-such-osascript");
  auto out = run(action("run_applescript", {{"script", ""}}), config);
  EXPECT_FALSE(out.result["ok"].get<bool>());
  EXPECT_EQ(out.result["error"].get<std::string>().rfind("Failed to run osascript: ", 0), 0u) << out.result;
}

TEST(KinevoAppleScript, TheDefaultRunnerIsTheSystemsOwn) {
  auto platform = StandInPlatform::from_config(Json::object());
  EXPECT_EQ(platform->osascript_path(), "/usr/bin/osascript");
}

}  // namespace
}  // namespace kinevo::test
