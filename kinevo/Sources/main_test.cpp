// kinevo run as a whole process: the request on its standard input, the
// result line on its standard output, its exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <future>
#include <thread>

#include "test_support.h"
#include "platform/process.h"

namespace kinevo::test {
namespace {

// The status stays -1 when the process could not be started.
struct ProcessRun {
  std::string out, err;
  int status = -1;
};

// Reads until the stream ends; a read error ends it the same way and keeps what came before.
std::string drain(nalvo::platform::ReadPipe& pipe) {
  std::string s;
  char buf[65536];
  for (;;) {
    auto n = pipe.read(buf, sizeof buf);
    if (!n || *n == 0) return s;
    s.append(buf, *n);
  }
}

// Runs kinevo with this input; close_input false leaves standard input open
// after writing it, as a caller may.
ProcessRun run_kinevo(const std::string& input, const std::string& config_path = "", bool close_input = true) {
  // kinevo stops reading a request that is too long; writing on is no fault.
  std::signal(SIGPIPE, SIG_IGN);
  // The variable is removed when no path is given, so a value left in the surrounding environment
  // can't configure the child. The environment belongs to the whole test process, so two runs must
  // not overlap.
  if (config_path.empty())
    ::unsetenv(kStandInConfigVariable);
  else
    ::setenv(kStandInConfigVariable, config_path.c_str(), 1);
  nalvo::platform::SpawnOptions options;
  options.program = KINEVO_BINARY;
  auto started = nalvo::platform::spawn(options);
  if (!started) {
    ADD_FAILURE() << started.error();
    return {};
  }
  auto& p = **started;
  // Writing has its own thread because a request of several megabytes doesn't fit in a pipe. Done
  // on this thread, it could block while kinevo's output waits to be read.
  std::thread writer([&] {
    (void)p.stdin_pipe->write_all(input);
    // Dropping the pipe is what gives kinevo its end of input. Requests without a line feed need
    // it, or the read would never finish.
    if (close_input) p.stdin_pipe.reset();
  });
  // Both streams are drained at the same time. Reading one to its end first could hang if the
  // child filled the other and stopped.
  auto err = std::async(std::launch::async, [&] { return drain(*p.stderr_pipe); });
  ProcessRun r;
  r.out = drain(*p.stdout_pipe);
  r.err = err.get();
  // The writer ends even when kinevo quits early: with SIGPIPE ignored, writing to the closed pipe
  // returns an error instead of killing the test.
  writer.join();
  r.status = *p.wait();
  ::unsetenv(kStandInConfigVariable);
  return r;
}

// Each case pairs raw input bytes with the start of the answer and the exit status. Input that
// can't be read as a request gives 1; a well-formed request with an unknown name gives 0, because
// dispatch answered it.
TEST(KinevoProcess, FramingAndUnreadableRequests) {
  struct Case {
    std::string input;
    std::string line_prefix;  // the whole line, or its beginning before the reader's description
    int status;
  };
  // Left open after the colon, so the parser's own wording can change without breaking the cases.
  const std::string invalid = R"({"error":"Invalid request JSON: )";
  const Case cases[] = {
      {"", R"({"error":"No input received on stdin","ok":false})", 1},
      {"\n", invalid, 1},
      {"  \r\n", invalid, 1},
      {"not json\n", invalid, 1},
      {"[1,2]\n", invalid, 1},
      {"\"check_permissions\"\n", invalid, 1},
      {R"({"action":null})" "\n", invalid, 1},
      {R"({"params":{}})" "\n", invalid, 1},
      {R"({"action":"move","params":[]})" "\n", invalid, 1},
      {R"({"action":"move","params":"x"})" "\n", invalid, 1},
      {"{\n  \"action\": \"check_permissions\"\n}\n", invalid, 1},  // only the first line is read
      {"{\"action\":\"check_\xFF\"}\n", R"({"error":"Unknown action: check_)" "\xEF\xBF\xBD" R"(","ok":false})", 0},
      {"\xFF{\"action\":\"move\"}\n", invalid, 1},
      {R"({"action":"move","params":{"position":[NaN,1]}})" "\n", invalid, 1},
      {R"({"action":"Click","params":{"position":[0.5,0.5]}})" "\n", R"({"error":"Unknown action: Click","ok":false})", 0},
      {R"({"action":""})" "\n", R"({"error":"Unknown action: ","ok":false})", 0},
      // No line feed at the end, a carriage return before it, a second line.
      {R"({"action":"check_permissions"})", R"({"data":{"accessibility":false,"screenRecording":false},"ok":true})", 0},
      {R"({"action":"check_permissions","params":[1]} )" "\r\n", invalid, 1},
      {R"({"action":"check_permissions","requestId":"r1","params":{"x":1}})" "\r\n{oops\n",
       R"({"data":{"accessibility":false,"screenRecording":false},"ok":true})", 0},
  };
  for (const Case& c : cases) {
    ProcessRun r = run_kinevo(c.input);
    EXPECT_EQ(r.status, c.status) << c.input;
    // A search that may match just at position 0 is a test for the beginning of the line.
    EXPECT_EQ(r.out.rfind(c.line_prefix, 0), 0u) << c.input << " gave " << r.out;
    ASSERT_FALSE(r.out.empty());
    // The first line feed must also be the last byte, which rules out both a second line and a
    // missing line end.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "exactly one line: " << r.out;
    EXPECT_TRUE(Json::parse(r.out).is_object()) << r.out;
    EXPECT_EQ(r.err, "") << c.input;
  }
}

// The first two inputs exceed the 8 MiB limit, with and without a line feed. The other two fit
// within it and reach the parser, where long runs of unclosed brackets must end in an error and
// not in a crash, hence the check for status 1.
TEST(KinevoProcess, HostileSizesAndDepthsAreReadErrors) {
  const std::string inputs[] = {
      R"({"action":"type","params":{"text":")" + std::string(9u << 20, 'a') + "\"}}\n",
      std::string(9u << 20, 'a'),  // no line feed at all
      R"({"action":"move","params":{"p":)" + std::string(200000, '[') + "\n",
      R"({"action":"move","params":{"p":)" + std::string(129, '{') + "\n",
  };
  for (const std::string& input : inputs) {
    ProcessRun r = run_kinevo(input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind(R"({"error":"Invalid request JSON: )", 0), 0u) << r.out.substr(0, 200);
    EXPECT_EQ(r.err, "");
  }
}

// Standard input stays open after the line feed, so a reader that waited for the end of input
// would never answer.
TEST(KinevoProcess, AnswersWhileTheCallerKeepsItsInputOpen) {
  auto answer =
      std::async(std::launch::async, [] { return run_kinevo("{\"action\":\"check_permissions\"}\n", "", false); });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(90)), std::future_status::ready);  // a guard, not a measure
  ProcessRun r = answer.get();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"data\":{\"accessibility\":false,\"screenRecording\":false},\"ok\":true}\n");
}

// Four ways to have no usable configuration: no variable, a display of the wrong type, text that
// isn't JSON, and a file that doesn't exist. All must refuse alike.
TEST(KinevoProcess, WithoutADesktopNothingIsDoneAndNothingIsClaimed) {
  TempDir dir;
  std::string bad = dir.write("bad.json", "{\"display\":5}");
  std::string not_json = dir.write("not.json", "{");
  for (const std::string& config : {std::string(), bad, not_json, dir.file("missing.json")}) {
    for (const char* name : {"screenshot", "click", "right_click", "type", "press", "press_combination", "scroll",
                             "drag", "move", "open_app", "run_applescript"}) {
      // One set of parameters serves every name, since the refusal comes before a handler looks at
      // them. The status is still 0 because the request was dispatched.
      ProcessRun r = run_kinevo(
          Json{{"action", name}, {"params", {{"text", "a"}, {"position", {0.5, 0.5}}}}}.dump() + "\n", config);
      EXPECT_EQ(r.status, 0);
      Json line = Json::parse(r.out);
      EXPECT_EQ(line["ok"], false) << name;
      EXPECT_EQ(line["error"].get<std::string>().rfind("This build of kinevo has no macOS desktop", 0), 0u) << r.out;
    }
    // Permissions are answered without asking whether the platform can act, so this succeeds with
    // both answers false.
    ProcessRun perms = run_kinevo("{\"action\":\"check_permissions\"}\n", config);
    EXPECT_EQ(perms.out, "{\"data\":{\"accessibility\":false,\"screenRecording\":false},\"ok\":true}\n");
  }
}

TEST(KinevoProcess, AConfiguredStandInRecordsWhatTheActionDid) {
  TempDir dir;
  Json config = default_config();
  config["recordFile"] = dir.file("record.jsonl");
  std::string path = dir.write("config.json", config.dump());

  ProcessRun perms = run_kinevo("{\"action\":\"check_permissions\"}\n", path);
  EXPECT_EQ(perms.out, "{\"data\":{\"accessibility\":true,\"screenRecording\":true},\"ok\":true}\n");

  // Bytes that aren't UTF-8 inside a string arrive as U+FFFD.
  ProcessRun typed = run_kinevo("{\"action\":\"type\",\"params\":{\"text\":\"\xFFx\"}}\n", path);
  EXPECT_EQ(typed.status, 0);
  EXPECT_EQ(typed.out, "{\"data\":{\"length\":2},\"ok\":true}\n");
  // The position 500,500 comes out as 960,540, the middle of a 1920 by 1080 display.
  ProcessRun click = run_kinevo(R"({"action":"click","params":{"position":[500,500]}})", path);
  EXPECT_EQ(click.out, "{\"data\":{\"x\":960,\"y\":540},\"ok\":true}\n");
  ProcessRun bad = run_kinevo(R"({"action":"click","params":{}})", path);
  EXPECT_EQ(bad.out, "{\"error\":\"click: missing or invalid position\",\"ok\":false}\n");
  EXPECT_EQ(bad.status, 0);

  std::vector<Json> lines;
  std::istringstream record(dir.read("record.jsonl"));
  for (std::string l; std::getline(record, l);) lines.push_back(Json::parse(l));
  // Typing two characters leaves four records, two for each, and the click leaves seven, at
  // indexes 4 to 10. The permission check and the click without a position must leave none, or the
  // total would differ. The runs are separate processes, so this also shows that the record file
  // is appended to.
  ASSERT_EQ(lines.size(), 4u + 7u);
  EXPECT_EQ(lines[0]["unicode"], Json::array({0xFFFD}));
  EXPECT_EQ(lines[2]["unicode"], Json::array({'x'}));
  EXPECT_EQ(lines[4], warp(960, 540));
  EXPECT_EQ(lines[10], mouse(2, 960, 540, 0));
}

// The fake runner copies its standard input to a file and prints the last seven bytes of its
// second argument. The expected "end try" is seven characters long and isn't in the request, so it
// shows that the script is wrapped before it runs.
TEST(KinevoProcess, TheScriptNeverSeesKinevosInput) {
  TempDir dir;
  std::string fake = dir.write("osascript",
                               "#!/bin/sh\ncat > \"" + dir.file("stdin") + "\"\nprintf '%s' \"$2\" | tail -c 7\n", true);
  Json config = default_config();
  config["osascript"] = fake;
  std::string path = dir.write("config.json", config.dump());
  // A second line is sent and the input is kept open. A runner that inherited this input would
  // leave its cat waiting, or copy the line into the file.
  ProcessRun r = run_kinevo("{\"action\":\"run_applescript\",\"params\":{\"script\":\"beep\"}}\nsecret second line\n",
                            path, false);
  EXPECT_EQ(r.out, "{\"data\":{\"output\":\"end try\"},\"ok\":true}\n");
  EXPECT_EQ(dir.read("stdin"), "");
}

}  // namespace
}  // namespace kinevo::test

namespace kinevo::test {
namespace {

// Calls the reader directly, because the file offset it leaves behind can be checked through the
// same descriptor.
TEST(KinevoProcess, AFileOnStandardInputIsReadOnlyToTheFirstLineFeed) {
  TempDir dir;
  std::string path = dir.write("input", "{\"action\":\"move\"}\r\nnext line\n");
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  RequestLine line = read_request_line(fd);
  ASSERT_TRUE(std::holds_alternative<std::string>(line));
  EXPECT_EQ(std::get<std::string>(line), "{\"action\":\"move\"}");
  // Zero-filled so that the bytes read are followed by a terminator for the string comparison.
  char rest[64] = {};
  // The ten bytes of "next line" and its line feed were already taken in by the first large read,
  // so they are here again just because the reader moved the offset back.
  EXPECT_EQ(::read(fd, rest, sizeof rest), 10);
  EXPECT_STREQ(rest, "next line\n");
  ::close(fd);
}

}  // namespace
}  // namespace kinevo::test
