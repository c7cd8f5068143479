#include "platform/instance_channel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/temp_dir.h"

namespace nalvo::platform {
namespace {

namespace fs = std::filesystem;

// The channel with a home of the test's own and no XDG_RUNTIME_DIR, where it
// falls back to ~/.nalvo/run; the environment is put back afterwards.
class InstanceChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR"})
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      else saved_.emplace_back(name, std::nullopt);
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override {
    for (auto& [name, v] : saved_)
      if (v) ::setenv(name.c_str(), v->c_str(), 1);
      else ::unsetenv(name.c_str());
  }
  fs::path folder() const { return home_ / ".nalvo" / "run"; }
  // A name no other test run uses.
  std::string name(const char* what) const { return std::string(what) + "-" + std::to_string(::getpid()); }

  testing::TempDir home_{"nalvo-channel"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

bool answered_yes(const std::string& name) {
  auto r = ask_running_instance(name);
  return r && *r;
}

TEST_F(InstanceChannelTest, LaterStartIsAnsweredOnceAndNotAfterTheListenerIsGone) {
  const std::string n = name("answer");
  std::atomic<int> asked{0};
  auto channel = listen_for_later_starts(n, [&] { ++asked; });
  ASSERT_TRUE(channel) << channel.error();
  struct stat st{};
  ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  auto answered = ask_running_instance(n);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_TRUE(*answered);
  EXPECT_EQ(asked.load(), 1);
  // The name is taken while it listens.
  EXPECT_FALSE(listen_for_later_starts(n, [] {}));
  // Another name is another instance.
  auto other = ask_running_instance(name("other"));
  ASSERT_TRUE(other) << other.error();
  EXPECT_FALSE(*other);

  channel->reset();
  answered = ask_running_instance(n);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_FALSE(*answered);
  EXPECT_FALSE(fs::exists(folder() / (n + ".sock")));
}

// What an instance killed outright leaves: a socket nobody listens on. The
// next start is not held up by it and takes its place.
TEST_F(InstanceChannelTest, SocketLeftByAKilledInstanceIsTakenOver) {
  const std::string n = name("stale");
  ASSERT_TRUE(listen_for_later_starts(n, [] {}));  // made the folder, and gone again
  const std::string path = (folder() / (n + ".sock")).string();
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);  // bound, never listening, not removed
  ASSERT_TRUE(fs::exists(path));

  auto answered = ask_running_instance(n);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_FALSE(*answered);
  bool asked = false;
  auto channel = listen_for_later_starts(n, [&] { asked = true; });
  ASSERT_TRUE(channel) << channel.error();
  EXPECT_TRUE(answered_yes(n));
  EXPECT_TRUE(asked);
}

// Starts at the same moment: exactly one of them listens, and it answers.
TEST_F(InstanceChannelTest, OfStartsAtOnceOneListens) {
  const std::string n = name("race");
  constexpr int kStarts = 8;
  std::vector<std::unique_ptr<InstanceChannel>> got(kStarts);
  std::atomic<int> ready{0};
  std::vector<std::thread> starts;
  for (int i = 0; i < kStarts; ++i)
    starts.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kStarts) std::this_thread::yield();
      if (auto c = listen_for_later_starts(n, [] {})) got[i] = std::move(*c);
    });
  for (auto& t : starts) t.join();
  int listening = 0;
  for (auto& c : got) listening += c != nullptr;
  EXPECT_EQ(listening, 1);
  EXPECT_TRUE(answered_yes(n));
}

// Whatever stands where the channel's folder belongs, when it is not a folder
// of this user's alone, is named at once, by path and by what is wrong, both
// to a later start that asks and to one that would listen.
TEST_F(InstanceChannelTest, SquattedFolderIsNamedAtOnce) {
  using Kind = ChannelProblem::Kind;
  struct Case {
    const char* shape;
    bool needs_root;
    std::function<void(const fs::path& at)> make;
    std::string says;
    Kind kind;
    std::string detail;
  };
  const fs::path own_elsewhere = home_ / "elsewhere";
  fs::create_directory(own_elsewhere);
  fs::permissions(own_elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  const std::vector<Case> cases = {
      {"a folder of another account", true,
       [](const fs::path& at) {
         fs::create_directory(at);
         fs::permissions(at, fs::perms::owner_all, fs::perm_options::replace);
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
       },
       "belongs to another account (uid 65534)", Kind::OtherAccount, "65534"},
      {"a file", false, [](const fs::path& at) { std::ofstream(at) << "x"; }, "is a file, not a folder", Kind::NotAFolder, "file"},
      {"a FIFO", false, [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "is a FIFO, not a folder", Kind::NotAFolder, "FIFO"},
      {"a link to a folder of the user's own", false,
       [&](const fs::path& at) { fs::create_directory_symlink(own_elsewhere, at); }, "is a link, not a folder",
       Kind::Link, ""},
      {"a link to nowhere", false, [](const fs::path& at) { fs::create_directory_symlink("/nonexistent", at); },
       "is a link, not a folder", Kind::Link, ""},
      {"a folder open to others", false,
       [](const fs::path& at) {
         fs::create_directory(at);
         ::chmod(at.c_str(), 0755);
       },
       "is open to other accounts (mode 0755)", Kind::OpenToOthers, "0755"},
      {"a folder others may enter", false,
       [](const fs::path& at) {
         fs::create_directory(at);
         ::chmod(at.c_str(), 0711);
       },
       "is open to other accounts (mode 0711)", Kind::OpenToOthers, "0711"},
      {"a folder anyone may use", false,
       [](const fs::path& at) {
         fs::create_directory(at);
         ::chmod(at.c_str(), 0777);
       },
       "is open to other accounts (mode 0777)", Kind::OpenToOthers, "0777"},
      {"a folder anyone may write", false,
       [](const fs::path& at) {
         fs::create_directory(at);
         ::chmod(at.c_str(), 01777);
       },
       "is open to other accounts (mode 1777)", Kind::OpenToOthers, "1777"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    if (c.needs_root && ::geteuid() != 0) {
      std::printf("not run without root: %s\n", c.shape);
      continue;
    }
    fs::remove_all(folder());
    fs::create_directories(folder().parent_path());
    c.make(folder());
    auto asked = ask_running_instance(name("squat"));
    ASSERT_FALSE(asked);
    EXPECT_NE(asked.error().find(folder().string() + " " + c.says), std::string::npos) << asked.error();
    const ChannelProblem& problem = asked.failure();
    EXPECT_EQ(problem.kind, c.kind);
    EXPECT_EQ(problem.path, folder().string());
    EXPECT_EQ(problem.detail, c.detail);
    auto listening = listen_for_later_starts(name("squat"), [] {});
    ASSERT_FALSE(listening);
    EXPECT_EQ(listening.error(), asked.error());
    fs::remove_all(folder());
  }
}

// The folder above it: a place where another account could write could have
// the channel's folder swapped for one of its own.
TEST_F(InstanceChannelTest, ProgramFolderOthersMayWriteIsRefused) {
  const fs::path parent = home_ / ".nalvo";
  fs::create_directory(parent);
  ::chmod(parent.c_str(), 0777);
  auto asked = ask_running_instance(name("parent"));
  ASSERT_FALSE(asked);
  EXPECT_NE(asked.error().find(parent.string() + " may be written by other accounts (mode 0777)"), std::string::npos) << asked.error();
  EXPECT_EQ(asked.failure().kind, ChannelProblem::Kind::OpenToOthers);
  EXPECT_EQ(asked.failure().path, parent.string());
  // Readable by others, as the credential store's folder may be: fine.
  ::chmod(parent.c_str(), 0755);
  auto channel = listen_for_later_starts(name("parent"), [] {});
  EXPECT_TRUE(channel) << channel.error();
}

// The lock two starts take in turn: a link in its place is refused, never
// followed; one held by a start that hangs is waited for only so long, and
// then named. Once let go, it is taken.
TEST_F(InstanceChannelTest, TheLockIsNeverALinkAndItsWaitIsBounded) {
  const std::string n = name("lock");
  ASSERT_TRUE(listen_for_later_starts(n, [] {}));  // made the folder, and gone again
  const fs::path lock = folder() / (n + ".lock");
  const fs::path elsewhere = home_ / "elsewhere.lock";
  std::ofstream(elsewhere) << "";
  fs::remove(lock);
  fs::create_symlink(elsewhere, lock);
  auto linked = listen_for_later_starts(n, [] {});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "the hand-over channel cannot be used: " + lock.string() + " is a link, not a file");
  EXPECT_EQ(linked.failure().kind, ChannelProblem::Kind::Link);
  EXPECT_EQ(linked.failure().path, lock.string());
  fs::remove(lock);

  // Held by another open of it, as another start's would be.
  const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Told of the wait once, before it, with the lock's path.
  std::vector<std::string> told;
  auto waited = listen_for_later_starts(n, [] {}, std::chrono::milliseconds(300),
                                        [&](const std::string& path) { told.push_back(path); });
  EXPECT_EQ(told, std::vector<std::string>{lock.string()});
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), "the hand-over channel's lock " + lock.string() +
                                " has been held by another start of the program for 1 s (one that hangs?)");
  EXPECT_EQ(waited.failure().kind, ChannelProblem::Kind::LockHeld);
  EXPECT_EQ(waited.failure().path, lock.string());
  EXPECT_FALSE(fs::exists(folder() / (n + ".sock")));
  // Let go, it is taken: a start waiting for it then listens.
  Result<std::unique_ptr<InstanceChannel>, ChannelProblem> listening = ChannelProblem{};
  std::atomic<bool> told_of_wait{false};
  std::thread waiting([&] {
    listening = listen_for_later_starts(n, [] {}, std::chrono::minutes(5),
                                        [&](const std::string&) { told_of_wait = true; });
  });
  // Let go once the start has said that it waits.
  while (!told_of_wait) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::close(held);
  waiting.join();
  ASSERT_TRUE(listening) << listening.error();
  EXPECT_TRUE(answered_yes(n));
  // A free lock is taken with nothing told.
  listening = ChannelProblem{};
  told.clear();
  auto again = listen_for_later_starts(name("free"), [] {}, std::chrono::minutes(5),
                                       [&](const std::string& path) { told.push_back(path); });
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(told.empty());
}

// XDG_RUNTIME_DIR is used only when it is the user's alone; otherwise the
// home's folder is, and the two are not the same channel.
TEST_F(InstanceChannelTest, RuntimeFolderOnlyWhenTheUsersAlone) {
  testing::TempDir runtime{"nalvo-runtime"};
  const std::string n = name("runtime");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  ::chmod(runtime.path().c_str(), 0700);
  auto there = listen_for_later_starts(n, [] {});
  ASSERT_TRUE(there) << there.error();
  EXPECT_TRUE(fs::exists(runtime / "nalvo-flarecrest" / (n + ".sock")));
  EXPECT_TRUE(answered_yes(n));

  ::chmod(runtime.path().c_str(), 0755);  // not private: the home's folder instead
  auto asked = ask_running_instance(n);
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_FALSE(*asked);
  auto here = listen_for_later_starts(n, [] {});
  ASSERT_TRUE(here) << here.error();
  EXPECT_TRUE(fs::exists(folder() / (n + ".sock")));
  ::chmod(runtime.path().c_str(), 0700);
}

// A socket's path has room for 107 bytes: a home deep enough to pass that is
// named in the error, not cut short or sent elsewhere.
TEST_F(InstanceChannelTest, PathTooLongForASocketIsNamed) {
  fs::path deep = home_.path();
  while (deep.string().size() < 120) deep /= "a-rather-long-folder-name";
  fs::create_directories(deep);
  ::setenv("HOME", deep.c_str(), 1);
  const std::string n = name("long");
  const std::string path = (deep / ".nalvo" / "run" / (n + ".sock")).string();
  auto asked = ask_running_instance(n);
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error(),
            "the hand-over channel's path " + path + " is longer than the 107 bytes a socket's path may have");
  auto listening = listen_for_later_starts(n, [] {});
  ASSERT_FALSE(listening);
  EXPECT_EQ(listening.error(), asked.error());
}

}  // namespace
}  // namespace nalvo::platform
