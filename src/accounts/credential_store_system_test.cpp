// The store over the system's real data protection: on Linux the desktop
// keyring in a D-Bus session of the test's own (see tests/keyring/), on
// Windows DPAPI (under Wine in CI).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "accounts/credential_store.h"
#include "accounts/test_home.h"
#include "accounts/text.h"
#include "common/json/outside.h"
#include "platform/process.h"

namespace nalvo::accounts {
namespace {

using testing::TestHome;

bool no_keyring_run() { return std::getenv("NALVO_TEST_NO_KEYRING") != nullptr; }

// The save-loop helper sits beside this test program.
std::string save_loop_program() {
  auto self = platform::current_executable_path();
  if (!self.ok()) return "credential_save_loop";
  auto p = std::filesystem::path(std::u8string(self.value().begin(), self.value().end())).parent_path();
  auto u8 = (p / (std::string("credential_save_loop") + (self.value().ends_with(".exe") ? ".exe" : ""))).u8string();
  return std::string(u8.begin(), u8.end());
}

struct SystemStore : ::testing::Test {
  void SetUp() override {
    if (no_keyring_run()) GTEST_SKIP() << "this run has no keyring";
  }
  TestHome home;
  std::unique_ptr<platform::DataProtector> protector = platform::make_system_data_protector("credentials-test");
  CredentialStore store{[this] { return std::optional<std::string>(home.path()); }, *protector};
};

TEST_F(SystemStore, RoundTripKeepsNoPlainTextOnDisk) {
  ASSERT_TRUE(store.set("api_key", "sk-very-secret-\xE4\xB8\xAD").ok());
  ASSERT_TRUE(store.set("auth_token", "").ok());
  EXPECT_EQ(store.get("api_key"), "sk-very-secret-\xE4\xB8\xAD");
  EXPECT_EQ(store.get("auth_token"), "");
  std::string text = home.read_store();
  EXPECT_EQ(text.find("very-secret"), std::string::npos) << text;
  auto doc = parse_outside_json(text);
  ASSERT_TRUE(doc);
  std::string member = (*doc)["api_key"];
  ASSERT_EQ(member.rfind(kProtectedMarker, 0), 0u);

  // Every damaged form reads as no value; a plain value still reads.
  auto raw = *base64_decode(member.substr(std::string(kProtectedMarker).size()));
  // The last bytes are the seal's check value on both systems.
  std::string flipped = raw;
  flipped[flipped.size() - 2] ^= 0x01;
  std::string truncated = raw.substr(0, raw.size() - 3);
  for (const auto& bad : {flipped, truncated, std::string(), std::string("\x01")}) {
    home.write_store(nlohmann::json{{"api_key", kProtectedMarker + base64_encode(bad)}, {"plain", "p"}}.dump());
    EXPECT_EQ(store.get("api_key"), std::nullopt);
    EXPECT_EQ(store.get("plain"), "p");
  }
  ASSERT_TRUE(store.set("api_key", "again").ok());
  EXPECT_EQ(store.get("api_key"), "again");
}

TEST_F(SystemStore, ConcurrentFirstSavesAllLand) {
  // A key name no earlier save used: the first saves race to create the key.
  auto fresh = platform::make_system_data_protector("credentials-test-fresh-" + std::to_string(std::random_device()()));
  CredentialStore store([this] { return std::optional<std::string>(home.path()); }, *fresh);
  std::vector<std::thread> ts;
  for (int w = 0; w < 4; ++w)
    ts.emplace_back([&, w] {
      for (int i = 0; i < 15; ++i) EXPECT_TRUE(store.set("a" + std::to_string(w) + "_" + std::to_string(i), "v").ok());
    });
  for (auto& t : ts) t.join();
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 15; ++i) EXPECT_EQ(store.get("a" + std::to_string(w) + "_" + std::to_string(i)), "v");
}

TEST_F(SystemStore, AKillInTheMiddleOfASaveLeavesOldOrNewContent) {
  for (int round = 0; round < 6; ++round) {
    auto p = platform::spawn({save_loop_program(), {home.path(), "credentials-test"}, true, true});
    ASSERT_TRUE(p.ok()) << p.error();
    auto& proc = *p.value();
    proc.stdin_pipe.reset();
    char buf[16];
    auto n = proc.stdout_pipe->read(buf, sizeof buf);  // "ready": one round is stored
    ASSERT_TRUE(n.ok() && n.value() > 0) << "the save loop did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 37));
    ASSERT_TRUE(proc.kill().ok());
    (void)proc.wait();
    auto doc = parse_outside_json(home.read_store());
    ASSERT_TRUE(doc && doc->is_object()) << "torn store after kill " << round << ":\n" << home.read_store();
    for (int a = 0; a < 4; ++a) {
      auto v = store.get("acct_" + std::to_string(a));
      ASSERT_TRUE(v) << "acct_" << a << " unreadable after kill " << round;
      EXPECT_EQ(v->rfind("round-", 0), 0u);
    }
  }
  // The saves killed midway may have left temporary files: once they are old
  // enough to belong to no running save, the next save removes them.
  namespace fs = std::filesystem;
  auto dir = home.store().parent_path();
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "credentials.json")
      fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(store.set("acct_0", "after").ok());
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"credentials.json"});
}

#ifndef _WIN32
TEST_F(SystemStore, AValueSealedWithAnotherUsersKeyReadsAsNoValue) {
  auto other = platform::make_system_data_protector("credentials-test-other-user");
  CredentialStore theirs([this] { return std::optional<std::string>(home.path()); }, *other);
  ASSERT_TRUE(theirs.set("api_key", "theirs").ok());
  EXPECT_EQ(theirs.get("api_key"), "theirs");
  EXPECT_EQ(store.get("api_key"), std::nullopt);
  ASSERT_TRUE(store.set("auth_token", "mine").ok());  // and the next save still works
  EXPECT_EQ(store.get("auth_token"), "mine");
}

// Runs in a keyring session of its own (it locks the login keyring for good).
// No prompt can show there, so an unlock is refused at once, as when the user
// cancels it.
struct LockedKeyring : ::testing::Test {
  void SetUp() override {
    if (std::getenv("NALVO_TEST_LOCKED_KEYRING") == nullptr) GTEST_SKIP() << "needs a keyring session of its own";
  }
  // A Secret Service call through dbus-send; its reply as printed.
  static std::string secret_service(const std::string& method_and_args) {
    std::string cmd = "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                      "org.freedesktop.Secret.Service." + method_and_args + " 2>&1";
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, f)) out += buf;
      ::pclose(f);
    }
    return out;
  }
  // Key items of that name in every collection, locked or not.
  static int key_items(const std::string& key_name) {
    std::string reply = secret_service("SearchItems dict:string:string:key," + key_name);
    int n = 0;
    for (auto at = reply.find("object path \"/org/freedesktop/secrets/collection/"); at != std::string::npos;
         at = reply.find("object path \"/org/freedesktop/secrets/collection/", at + 1))
      ++n;
    return n;
  }
  TestHome home;
  std::unique_ptr<platform::DataProtector> protector = platform::make_system_data_protector("credentials-test-locked");
  CredentialStore store{[this] { return std::optional<std::string>(home.path()); }, *protector};
};

TEST_F(LockedKeyring, ASaveFailsAndNeitherTheKeyNorTheStoreIsReplaced) {
  ASSERT_TRUE(store.set("api_key", "sk-sealed-before").ok());
  ASSERT_EQ(key_items("credentials-test-locked"), 1);
  const std::string before = home.read_store();
  auto locked = secret_service("Lock array:objpath:/org/freedesktop/secrets/collection/login");
  ASSERT_NE(locked.find("method return"), std::string::npos) << locked;

  auto expect_refused = [&](const char* when) {
    auto s = store.set("auth_token", "t");
    ASSERT_FALSE(s.ok()) << when;
    EXPECT_NE(s.error().find("locked"), std::string::npos) << when << ": " << s.error();
    EXPECT_EQ(home.read_store(), before) << when;
    EXPECT_EQ(key_items("credentials-test-locked"), 1) << when;
    EXPECT_EQ(store.get("api_key"), std::nullopt) << when;
  };
  expect_refused("the key's collection is the default one");
  // With an open collection as the default one a new key could be stored
  // there, and the values sealed under the locked one would be lost.
  auto alias = secret_service("SetAlias string:default objpath:/org/freedesktop/secrets/collection/session");
  ASSERT_NE(alias.find("method return"), std::string::npos) << alias;
  expect_refused("another collection is the default one");
}

TEST(NoKeyring, SaveFailsNamingTheServiceAndWritesNothing) {
  if (!no_keyring_run()) GTEST_SKIP() << "this run has a keyring";
  TestHome home;
  auto protector = platform::make_system_data_protector("credentials-test");
  CredentialStore store([&] { return std::optional<std::string>(home.path()); }, *protector);
  auto s = store.set("api_key", "sk-plain-secret");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("Secret Service"), std::string::npos) << s.error();
  EXPECT_FALSE(std::filesystem::exists(home.store()));
  // Plain values of older builds still read without the service.
  home.write_store("{\"api_key\": \"sk-old\"}");
  EXPECT_EQ(store.get("api_key"), "sk-old");
  s = store.set("api_key", "sk-plain-secret");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(home.read_store(), "{\"api_key\": \"sk-old\"}");
  // Clearing holds no secret: a start without an account needs no keyring.
  ASSERT_TRUE(store.set("api_key", "").ok());
  EXPECT_EQ(store.get("api_key").value_or("?"), "");
}
#endif

}  // namespace
}  // namespace nalvo::accounts
