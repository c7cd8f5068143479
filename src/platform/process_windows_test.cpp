/*
 * Starts real programs on Windows and checks what comes back: output and exit codes through pipes,
 * arguments that the system's own parser must recover, and output cut at a byte cap. The lookup
 * test resolves program names, and the retry test starts nothing, scripting the error of each try
 * instead. The tests share no variables, but the lookup test moves the current folder of the whole
 * process for a moment.
 */
#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/command_line.h"
#include "platform/win_text.h"

#include "platform/env.h"
#include "common/testing/temp_dir.h"
#include "platform/lookup.h"
#include "platform/start_retry_windows.h"

namespace nalvo::platform {
namespace {

TEST(WinProcess, CmdRoundTripThroughPipes) {
  auto p = spawn({"cmd", {"/c", "echo hello& echo err 1>&2& exit 3"}});
  ASSERT_TRUE(p.ok()) << p.error();
  auto& proc = *p.value();
  proc.stdin_pipe.reset();
  std::string out;
  char buf[256];
  // A zero count or a failed read ends the loop. Draining stdout before wait() keeps the child
  // from blocking on a full pipe.
  for (auto r = proc.stdout_pipe->read(buf, sizeof buf); r.ok() && r.value(); r = proc.stdout_pipe->read(buf, sizeof buf))
    out.append(buf, r.value());
  EXPECT_NE(out.find("hello"), std::string::npos) << out;
  EXPECT_EQ(proc.wait().value(), 3);
}

TEST(WinProcess, CommandLineRoundTripsThroughTheSystemParser) {
  // Backslashes are special to the parser only when they run up to a quote, so they appear before
  // an embedded quote, at the end and at the start. The empty string must survive as an argument
  // of its own.
  const std::vector<std::string> args = {"", "plain", "two words", "say \"hi\"", "C:\\my dir\\",
                                         "a\\\"b", "trailing\\", "\\\\server\\share", "\xE4\xBD\xA0 \xE5\xA5\xBD"};
  const std::wstring cmd = win::widen(build_command_line("C:\\Program Files\\x.exe", args));
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(cmd.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(argc, static_cast<int>(args.size()) + 1);
  EXPECT_EQ(*win::narrow(argv[0]), "C:\\Program Files\\x.exe");
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(*win::narrow(argv[i + 1]), args[i]) << i;
  LocalFree(argv);
}

// The time limit and a child left holding the pipes are tried with the fake
// powershell.exe (cua_win32_test); here the cap and the exit code.
TEST(WinProcess, BoundedRunKeepsItsCapAndExitCode) {
  // The last argument is the cap in bytes: "hello" is cut to "hel", yet the exit code still comes
  // through.
  auto r = run_bounded("cmd", {"/c", "echo hello& exit 3"}, std::chrono::seconds(30), 3);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->out, "hel");
  EXPECT_TRUE(r->out_cut);
  EXPECT_FALSE(run_bounded("C:\\nowhere\\x.exe", {}, std::chrono::seconds(1), 10).ok());
}

TEST(WinProcess, StartFailuresAndLookupRule) {
  auto p = spawn({"", {}});
  EXPECT_FALSE(p.ok());
  p = spawn({"C:\\nowhere\\node.exe", {}});
  EXPECT_FALSE(p.ok());
  auto cmd = find_program("cmd");
  ASSERT_TRUE(cmd.has_value());
  EXPECT_NE(cmd->find(":\\"), std::string::npos) << *cmd;
  EXPECT_EQ(find_program("C:\\x\\y.exe"), "C:\\x\\y.exe");
  // A program only in the current folder is never found.
  auto saved = std::filesystem::current_path();
  {
    nalvo::testing::TempDir dir("nalvo-lookup-probe");
    dir.write("nalvo-lookup-probe.exe", "MZ");
    std::filesystem::current_path(dir.path());
    EXPECT_FALSE(find_program("nalvo-lookup-probe").has_value()) << "found in the current folder";
    // Restored before `dir` is destroyed, since Windows does not remove a folder that is a
    // process's current one.
    std::filesystem::current_path(saved);
  }
  EXPECT_TRUE(get_env("PATH").has_value());
  EXPECT_FALSE(get_env("NALVO_SURELY_UNSET_VAR").has_value());
}

// Each case: the error codes of the tries that fail before one succeeds, what
// comes back and how many tries were made.
TEST(WinProcess, StartIsTriedAgainOnlyAfterAnInternalError) {
  struct Case {
    std::vector<DWORD> failures;
    DWORD result;
    int tries;
  };
  // Three tries are the limit, so a third internal error is returned as it is; any other error
  // ends the tries at once.
  const Case cases[] = {
      {{}, 0, 1},
      {{ERROR_INTERNAL_ERROR}, 0, 2},
      {{ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR}, 0, 3},
      {{ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR}, ERROR_INTERNAL_ERROR, 3},
      {{ERROR_FILE_NOT_FOUND}, ERROR_FILE_NOT_FOUND, 1},
      {{ERROR_INTERNAL_ERROR, ERROR_ACCESS_DENIED}, ERROR_ACCESS_DENIED, 2},
  };
  for (const auto& c : cases) {
    int tries = 0;
    DWORD got = start_process_retrying(
        [&]() -> BOOL {
          // `tries` both counts the calls and picks the scripted error: with one failure listed,
          // call 0 fails and call 1 succeeds.
          const std::size_t i = static_cast<std::size_t>(tries++);
          if (i < c.failures.size()) {
            SetLastError(c.failures[i]);
            return FALSE;
          }
          return TRUE;
        },
        std::chrono::milliseconds(0));
    EXPECT_EQ(got, c.result) << c.failures.size();
    EXPECT_EQ(tries, c.tries) << c.failures.size();
  }
}

}  // namespace
}  // namespace nalvo::platform
