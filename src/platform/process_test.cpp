#include "platform/process.h"

#include <gtest/gtest.h>

#include "common/testing/eventually.h"
#include "platform/lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace nalvo::platform {
namespace {

TEST(Process, EchoesThroughPipesAndReportsExitCodes) {
  auto p = spawn({"sh", {"-c", "cat; echo err >&2; exit 3"}});
  ASSERT_TRUE(p.ok()) << p.error();
  auto& proc = *p.value();
  ASSERT_TRUE(proc.stdin_pipe->write_all("hello\n").ok());
  proc.stdin_pipe.reset();
  std::string out, err;
  char buf[64];
  for (auto r = proc.stdout_pipe->read(buf, sizeof buf); r.ok() && r.value(); r = proc.stdout_pipe->read(buf, sizeof buf))
    out.append(buf, r.value());
  for (auto r = proc.stderr_pipe->read(buf, sizeof buf); r.ok() && r.value(); r = proc.stderr_pipe->read(buf, sizeof buf))
    err.append(buf, r.value());
  EXPECT_EQ(out, "hello\n");
  EXPECT_EQ(err, "err\n");
  EXPECT_EQ(proc.wait().value(), 3);
}

// An engine or curl that exits before reading its input must not take this
// program down with SIGPIPE: the write fails instead, and the program goes on.
TEST(Process, WritingToAChildThatHasGoneFails) {
  auto p = spawn({"sh", {"-c", "exec 0<&-; exit 0"}});
  ASSERT_TRUE(p.ok()) << p.error();
  auto& proc = *p.value();
  EXPECT_EQ(proc.wait().value(), 0);
  std::string big(1 << 20, 'x');
  Status s = proc.stdin_pipe->write_all(big);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(proc.stdin_pipe->write_all("again").ok());
}

// Alive, and not a zombie waiting to be reaped.
bool running(int pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  const auto paren = all.rfind(')');
  return paren == std::string::npos || all.compare(paren, 3, ") Z") != 0;
}

TEST(BoundedRun, WaitsForTheProgramNotForWhatHoldsItsPipes) {
  using namespace std::chrono;
  // The background sleep keeps both output pipes open for 20 s after the
  // shell itself has ended: it still runs when the answer comes.
  auto r = run_bounded("sh", {"-c", "sleep 20 & echo $!; echo warn >&2; exit 4"}, seconds(30), 1024);
  ASSERT_TRUE(r.ok()) << r.error();
  const int sleeper = std::atoi(r->out.c_str());
  ASSERT_GT(sleeper, 0) << r->out;
  EXPECT_TRUE(running(sleeper)) << "the run waited for what held its pipes";
  EXPECT_EQ(r->exit_code, 4);
  EXPECT_EQ(r->err, "warn\n");
  EXPECT_FALSE(r->out_cut);
  ::kill(sleeper, SIGKILL);
}

TEST(BoundedRun, EndsTheProgramAtTheTimeLimitAndCapsItsOutput) {
  using namespace std::chrono;
  const auto t0 = steady_clock::now();
  auto r = run_bounded("sh", {"-c", "echo before; exec sleep 30"}, milliseconds(300), 1024);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_GE(steady_clock::now() - t0, milliseconds(300));
  EXPECT_EQ(r->exit_code, std::nullopt);  // ended by the limit: no exit code of its own
  EXPECT_EQ(r->out, "before\n");
  // Far more than the cap, and more than a pipe holds: still read to the end.
  r = run_bounded("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' x; echo done >&2"}, seconds(30), 1000);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, std::string(1000, 'x'));
  EXPECT_TRUE(r->out_cut);
  EXPECT_EQ(r->err, "done\n");
  EXPECT_FALSE(run_bounded("nalvo-no-such-program", {}, seconds(1), 10).ok());
}

TEST(Process, StartFailuresCarryTheSystemText) {
  for (std::string prog : {"", "/nonexistent/prog", "no-such-program-here"}) {
    auto p = spawn({prog, {}});
    ASSERT_FALSE(p.ok()) << prog;
    EXPECT_NE(p.error().find("No such file"), std::string::npos) << p.error();
  }
}

// Pids the child prints, one a line, until it has printed `count`.
std::vector<int> read_pids(Process& p, std::size_t count) {
  std::string text;
  char buf[64];
  std::vector<int> pids;
  while (pids.size() < count) {
    auto n = p.stdout_pipe->read(buf, sizeof buf);
    if (!n.ok() || n.value() == 0) break;
    text.append(buf, n.value());
    pids.clear();
    for (std::size_t a = 0, b; (b = text.find('\n', a)) != std::string::npos; a = b + 1)
      pids.push_back(std::stoi(text.substr(a, b - a)));
  }
  return pids;
}

// The sleeps below last far longer than this wait, so only a kill ends them
// within it; one that survives is ended here.
bool ends_soon(int pid) {
  if (nalvo::testing::eventually([&] { return !running(pid); })) return true;
  ::kill(pid, SIGKILL);
  return false;
}

// The kill reaches everything the child started: its process group, and a
// descendant that left the group for a session of its own.
TEST(Process, KillEndsEveryDescendant) {
  auto p = spawn({"sh", {"-c", "sleep 600 & echo $!; setsid sleep 600 & echo $!; wait"}});
  ASSERT_TRUE(p.ok());
  auto pids = read_pids(*p.value(), 2);
  ASSERT_EQ(pids.size(), 2u);
  ASSERT_TRUE(kill_process(p.value()->pid()).ok());
  EXPECT_EQ(p.value()->wait().value(), 128 + 9);
  EXPECT_TRUE(ends_soon(pids[0])) << "grandchild in the group survived";
  EXPECT_TRUE(ends_soon(pids[1])) << "grandchild in its own session survived";
}

// A child that ends by itself takes what it left running with it, and its
// exit status comes through unchanged.
TEST(Process, DescendantsLeftBehindEndWithTheChild) {
  auto p = spawn({"sh", {"-c", "setsid sleep 600 & echo $!; exit 4"}});
  ASSERT_TRUE(p.ok());
  auto pids = read_pids(*p.value(), 1);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(p.value()->wait().value(), 4);
  EXPECT_TRUE(ends_soon(pids[0])) << "orphan survived its parent";
}

// Descriptors this program holds open without close-on-exec, as a library
// may make them (a pipe, a socket, a file), closed at the end of the scope.
struct InheritableFds {
  InheritableFds() {
    int p[2];
    if (::pipe(p) == 0) fds.insert(fds.end(), {p[0], p[1]});
    if (int s = ::socket(AF_INET, SOCK_STREAM, 0); s >= 0) fds.push_back(s);
    if (int f = ::open("/dev/null", O_RDONLY); f >= 0) fds.push_back(f);
  }
  ~InheritableFds() {
    for (int fd : fds) ::close(fd);
  }
  std::vector<int> fds;
};

std::set<int> fd_listing(const std::string& out) {
  std::set<int> seen;
  for (std::size_t a = 0, b; (b = out.find('\n', a)) != std::string::npos; a = b + 1)
    seen.insert(std::stoi(out.substr(a, b - a)));
  return seen;
}

// The child gets its three streams and nothing else of this program's, even
// what was opened without close-on-exec: started plainly, contained under the
// reaper, or detached.
TEST(Process, TheChildGetsItsPipesAsItsStreamsOnly) {
  InheritableFds held;
  ASSERT_EQ(held.fds.size(), 4u);
  const std::set<int> streams{0, 1, 2};
  for (bool contain : {true, false}) {
    auto p = spawn({"sh", {"-c", "ls /proc/$$/fd; exit 0"}, true, contain});
    ASSERT_TRUE(p.ok()) << p.error();
    p.value()->stdin_pipe.reset();
    std::string out;
    char buf[256];
    for (auto r = p.value()->stdout_pipe->read(buf, sizeof buf); r.ok() && r.value();
         r = p.value()->stdout_pipe->read(buf, sizeof buf))
      out.append(buf, r.value());
    EXPECT_EQ(p.value()->wait().value(), 0);
    EXPECT_EQ(fd_listing(out), streams) << (contain ? "contained" : "not contained") << ":\n" << out;
  }
  // Detached: the child has no pipes, its listing goes to a file.
  char dir[] = "/tmp/nalvo-fds-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string listing = std::string(dir) + "/fds", done = listing + ".done";
  ASSERT_TRUE(spawn_detached("sh", {"-c", "exec 0</dev/null 2>/dev/null 1>" + listing + "; ls /proc/$$/fd; mv " + listing +
                                              " " + done}).ok());
  std::string out;
  for (int i = 0; i < 3000 && out.empty(); ++i) {
    if (FILE* f = std::fopen(done.c_str(), "re")) {
      char buf[256];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      std::fclose(f);
      if (out.empty()) break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::remove(done.c_str());
  ::rmdir(dir);
  EXPECT_EQ(fd_listing(out), streams) << "detached:\n" << out;
}

TEST(Lookup, NeverSearchesTheCurrentFolder) {
  auto saved = std::string(getenv("PATH"));
  setenv("PATH", ":.:relative:/bin:/usr/bin", 1);
  EXPECT_FALSE(find_program("process_test").has_value()) << "found in the current folder";
  auto sh = find_program("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_EQ((*sh)[0], '/');
  EXPECT_EQ(find_program("./x"), "./x");
  setenv("PATH", saved.c_str(), 1);
  auto cap = run_and_capture("sh", {"-c", "printf 'a\\nb'; echo noise >&2"});
  ASSERT_TRUE(cap.ok());
  EXPECT_EQ(cap.value().out, "a\nb");
  EXPECT_EQ(cap.value().exit_code, 0);
}

}  // namespace
}  // namespace nalvo::platform
