/*
 * Drives the credential store and the commands built on it with a fake protector in place of the
 * system's, so sealing can be made to fail or to belong to another user on demand. Calls go in
 * either as named commands with JSON arguments or straight to the store's get and set. Results are
 * then checked from both sides: through the store again, and in the raw file and its folder. The
 * refusal tests follow one pattern: put something unusable in place, see the read give no value
 * and the save fail with a telling text, then prove that what was there is still there.
 */
#include "accounts/credential_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "accounts/credential_commands.h"
#include "accounts/test_home.h"
#include "common/json/outside.h"
#include "platform/data_protection_fake.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace nalvo::accounts {
namespace {

using Json = nlohmann::json;
using testing::TestHome;

// Members are built in the order written, so the protector exists before the store that borrows it
// and is destroyed after it. The home folder is asked for through the lambda, which reads this
// fixture's own member.
struct Fixture : ::testing::Test {
  TestHome home;
  platform::FakeDataProtector protector;
  CredentialStore store{[this] { return std::optional<std::string>(home.path()); }, protector};

  // A failed command is recorded here without stopping the test, and the caller gets a JSON null.
  // A successful save also gives null, so for saves it is this check, not the returned value, that
  // tells the two apart.
  Json run(const std::string& cmd, Json args = Json::object()) {
    auto r = run_credential_command(store, cmd, args);
    EXPECT_TRUE(r.ok()) << cmd << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : Json();
  }
  // Needs a store file that parses, since the parse result is dereferenced unchecked; call it
  // after a save or write known to have worked.
  Json file() { return *parse_outside_json(home.read_store()); }
};

// Account names come from the normalised key: the default environment adds no suffix, others add
// an underscore and the key, with characters outside letters, digits, hyphen and underscore turned
// into underscores.
TEST(AccountNames, NormaliseAndSanitise) {
  struct Row {
    std::optional<std::string> key;
    const char* api;
  };
  // Replacement goes by character, not by byte: the two-byte "\xC3\xA9" followed by 1 gives one
  // underscore, hence "api_key__1" with the separator. The literals are split before the 1 so that
  // it can't be taken into the hex escape. U+3000 is white space outside ASCII, so that key counts
  // as blank.
  for (const auto& r : std::vector<Row>{{std::nullopt, "api_key"},
                                        {"", "api_key"},
                                        {"prod", "api_key"},
                                        {"  PROD \t", "api_key"},
                                        {"\u3000", "api_key"},
                                        {"Dev", "api_key_dev"},
                                        {"staging 2", "api_key_staging_2"},
                                        {"test.env", "api_key_test_env"},
                                        {"\xC3\xA9" "1", "api_key__1"},
                                        {"\xC3\x89" "1", "api_key__1"},
                                        {"a-b_c", "api_key_a-b_c"}}) {
    EXPECT_EQ(keychain_api_key_account_for_env(r.key), r.api) << r.key.value_or("(none)");
  }
  EXPECT_EQ(keychain_auth_token_account_for_env("Staging 2"), "auth_token_staging_2");
  EXPECT_EQ(keychain_google_account_for_env(std::nullopt), "google_access_token");
  // Normalising alone keeps the accented letters and only lowers their case; the underscores come
  // in when an account name is made.
  EXPECT_EQ(normalize_env_key("  \xC3\x89T\xC3\x89 "), "\xC3\xA9t\xC3\xA9");
}

TEST_F(Fixture, NoStoreReadsEmptyAndFirstSaveCreatesProtectedFile) {
  EXPECT_EQ(run("get_api_key"), Json(""));
  EXPECT_EQ(run("has_api_key"), Json(false));
  EXPECT_EQ(run("get_auth_token_for_env", {{"envKey", "dev"}}), Json(""));
  EXPECT_EQ(run("get_google_access_token_for_env", {{"envKey", "dev"}}), Json(""));
  // Reading must not create the file, so this check has to stand before the first save.
  EXPECT_FALSE(std::filesystem::exists(home.store()));

  EXPECT_EQ(run("save_api_key", {{"key", " sk-secret "}}), Json(nullptr));
  // The spaces around the key come back too: values are stored untrimmed, unlike environment keys.
  EXPECT_EQ(run("get_api_key"), Json(" sk-secret "));
  std::string text = home.read_store();
  EXPECT_EQ(text.find("sk-secret"), std::string::npos) << text;
  Json f = file();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f["api_key"].get<std::string>().rfind(kProtectedMarker, 0), 0u);
}

TEST_F(Fixture, EnvironmentCommandsAndFallbacks) {
  run("save_api_key_for_env", {{"envKey", "Staging 2"}, {"key", "K2"}});
  EXPECT_TRUE(file().contains("api_key_staging_2"));
  EXPECT_EQ(run("get_api_key_for_env", {{"envKey", "  staging 2  "}}), Json("K2"));
  // A blank environment key means the default account, which is still unset here; the staging key
  // must not leak into it.
  EXPECT_EQ(run("get_api_key_for_env", {{"envKey", ""}}), Json(""));

  // auth token: own token, env key, "auth_token", then "api_key" even blank.
  run("save_api_key", {{"key", " "}});
  // With nothing else stored, the lookup falls through to "api_key" and returns its single space.
  // The next check shows that a value counts as present when it is not empty, even if blank.
  EXPECT_EQ(run("get_auth_token_for_env", {{"envKey", "dev"}}), Json(" "));
  EXPECT_EQ(run("has_api_key"), Json(true));
  run("save_auth_token_for_env", {{"envKey", "prod"}, {"token", "T"}});
  run("save_auth_token_for_env", {{"envKey", "dev"}, {"token", "   "}});
  // The blank token just saved for dev is skipped, and no dev API key exists yet, so the default
  // token answers. Saving "KD" below then puts a nearer source in front of "T", and " TD " in turn
  // goes before "KD".
  EXPECT_EQ(run("get_auth_token_for_env", {{"envKey", "dev"}}), Json("T"));
  run("save_api_key_for_env", {{"envKey", "dev"}, {"key", "KD"}});
  EXPECT_EQ(run("get_auth_token_for_env", {{"envKey", "dev"}}), Json("KD"));
  run("save_auth_token_for_env", {{"envKey", "DEV"}, {"token", " TD "}});
  EXPECT_EQ(run("get_auth_token_for_env", {{"envKey", "dev"}}), Json(" TD "));

  // Google token: the env's when not blank, else the default one as stored.
  run("save_google_access_token_for_env", {{"envKey", "prod"}, {"key", " "}});
  EXPECT_EQ(run("get_google_access_token_for_env", {{"envKey", "dev"}}), Json(" "));
  run("save_google_access_token_for_env", {{"envKey", "dev"}, {"key", "G"}});
  EXPECT_EQ(run("get_google_access_token_for_env", {{"envKey", "dev"}}), Json("G"));

  run("save_api_key", {{"key", ""}});
  EXPECT_EQ(run("has_api_key"), Json(false));
  EXPECT_TRUE(file().contains("api_key"));  // empty, not deleted
}

// Every file in the store's folder: a failed save leaves no temporary file.
std::vector<std::string> folder_listing(const std::filesystem::path& folder) {
  // Directory iteration has no fixed order, so the names are sorted to make listings comparable.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Fixture, DamagedStoresReadAsEmptyAndASaveLeavesThemAsTheyAre) {
  const std::string sealed = "{\n  \"api_key\": \"" + std::string(kProtectedMarker) + "RkFLRVttZV0p\",\n  \"auth_token\": \"t\"\n}";
  struct Row {
    std::string text;
    const char* why;
  };
  // The cut row loses nine characters and ends inside the member name, at "auth_toke, leaving an
  // open string. The row with 200 nested arrays is well-formed JSON and is refused for its depth
  // alone. The byte 0xFF is split from "ain" because a is a hex digit and would join the escape.
  for (const auto& r : std::vector<Row>{
           {"[1,2]", "no JSON object"},
           {"null", "no JSON object"},
           {"\"just text\"", "no JSON object"},
           {"", "not valid JSON"},
           {sealed.substr(0, sealed.size() - 9), "not valid JSON"},
           {"\xEF\xBB\xBF" + sealed, "byte-order mark"},
           {"{\"api_key\":\"pl\xFF" "ain\", \"keep\": \"me\"}", "UTF-8"},
           {"{\"keep\": \"me\", \"deep\": " + std::string(200, '[') + std::string(200, ']') + "}", "deeper"}}) {
    home.write_store(r.text);
    EXPECT_EQ(run("get_api_key"), Json("")) << r.text;
    // The save names an account that is absent from the damaged text, so even adding a member must
    // not trigger a rewrite.
    auto s = store.set("google_access_token", "G");
    ASSERT_FALSE(s.ok()) << r.text;
    EXPECT_NE(s.error().find(r.why), std::string::npos) << s.error();
    EXPECT_NE(s.error().find(home.store().string()), std::string::npos) << s.error();
    EXPECT_EQ(home.read_store(), r.text);
    EXPECT_EQ(folder_listing(home.store().parent_path()), std::vector<std::string>{"credentials.json"});
  }
  // Damaged protected values: bad Base64, bytes that are not ours, not UTF-8.
  for (std::string member : {std::string(kProtectedMarker) + "!!!", std::string(kProtectedMarker) + "RkFLRVtodW1dAA==",
                             std::string(kProtectedMarker)}) {
    // Here the file itself is valid JSON and only the one member is damaged, so this reaches the
    // unsealing step rather than the parser.
    home.write_store(Json{{"api_key", member}}.dump());
    EXPECT_EQ(run("get_api_key"), Json("")) << member;
  }
}

TEST_F(Fixture, AStoreFileTooLargeToBeOursIsNeitherReadNorReplaced) {
  // Sparse where the file system allows: no 300 MB are written.
  home.write_store("{\"api_key\": \"plain\"}");
  // 300u << 20 is 314,572,800 bytes, which still fits a 32-bit unsigned value. Growing the file
  // keeps the readable text at its start, so a read of just the beginning would wrongly find
  // "plain".
  constexpr std::uintmax_t kSize = 300u << 20;
  std::filesystem::resize_file(home.store(), kSize);
  EXPECT_EQ(store.get("api_key"), std::nullopt);
  auto s = store.set("auth_token", "t");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("larger than"), std::string::npos) << s.error();
  EXPECT_EQ(std::filesystem::file_size(home.store()), kSize);
}

#ifndef _WIN32
// What stands at the store's name is not a regular file: nothing reads it
// (a FIFO without a writer would wait for one, /dev/zero never ends) and no
// save replaces it.
TEST_F(Fixture, ANonRegularStoreFileIsRefusedWithoutWaiting) {
  namespace fs = std::filesystem;
  auto dir = home.store().parent_path();
  // The folder is made by hand because no save or write has run yet to create it, and the rows
  // need somewhere to put their entries.
  fs::create_directories(dir);
  fs::path elsewhere = fs::path(home.path()) / "elsewhere.json";
  std::ofstream(elsewhere) << "{\"api_key\": \"plain\"}";
  struct Row {
    const char* name;
    std::function<void()> make;
    const char* why;
  };
  for (const auto& r : std::vector<Row>{
           {"fifo", [&] { ASSERT_EQ(::mkfifo(home.store().c_str(), 0600), 0); }, "not a regular file"},
           {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", home.store()); }, "symbolic link"},
           {"link to a regular file", [&] { fs::create_symlink(elsewhere, home.store()); }, "symbolic link"},
           {"folder", [&] { fs::create_directory(home.store()); }, "not a regular file"}}) {
    r.make();
    // The type is taken without following links, so a link replaced by a regular file would show
    // up in the comparison below.
    auto type = fs::symlink_status(home.store()).type();
    EXPECT_EQ(store.get("api_key"), std::nullopt) << r.name;
    auto s = store.set("auth_token", "t");
    ASSERT_FALSE(s.ok()) << r.name;
    EXPECT_NE(s.error().find(r.why), std::string::npos) << r.name << ": " << s.error();
    EXPECT_EQ(fs::symlink_status(home.store()).type(), type) << r.name;
    EXPECT_EQ(folder_listing(dir), std::vector<std::string>{"credentials.json"}) << r.name;
    // Clears the name for the next row; for a link this removes the link and not its target.
    fs::remove(home.store());
  }
  EXPECT_EQ(fs::file_size(elsewhere), std::string("{\"api_key\": \"plain\"}").size());
}

// The child reports by exit code: 0 when the save was refused, 1 when it went through, 3 when it
// could not give up superuser rights. The last two both fail the test. Changing the user there
// leaves the parent's rights alone.
TEST_F(Fixture, AStoreFileThatCannotBeReadIsLeftAsItIs) {
  home.write_store("{\"api_key\": \"plain\"}");
  std::filesystem::permissions(home.store(), std::filesystem::perms::none);
  // In a child of its own, and there as an ordinary user: the superuser reads
  // files whatever their mode.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(3);
        auto s = store.set("auth_token", "t");
        std::fprintf(stderr, "%s\n", s.ok() ? "saved" : s.error().c_str());
        std::_Exit(s.ok() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "could not be read \\(Permission denied\\)");
  // Access must be given back before the parent can read the file and compare it.
  std::filesystem::permissions(home.store(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(home.read_store(), "{\"api_key\": \"plain\"}");
}
#endif

// A save killed midway leaves its temporary file: the next save removes those
// old enough that no save still running can own them, and nothing else.
TEST_F(Fixture, ASaveRemovesTemporaryFilesLeftBehindAndNothingElse) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(store.set("api_key", "one").ok());
  auto dir = home.store().parent_path();
  const std::string hex = "0123456789abcdef0123456789abcdef";
  auto plant = [&](const std::string& name, bool old) {
    std::ofstream(dir / name) << "{";
    if (old) fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  // These two have the full pattern, 32 lower-case hex digits between the store's name and ".tmp",
  // and are an hour old, so they are the ones that must go.
  plant("credentials.json." + hex + ".tmp", true);
  plant("credentials.json.ffffffffffffffffffffffffffffffff.tmp", true);
  const std::vector<std::string> kept = {
      "credentials.json." + hex.substr(0, 31) + ".tmp",          // not the pattern: 31 digits
      "credentials.json.FEDCBA9876543210FEDCBA9876543210.tmp",  // upper-case digits
      "credentials.json." + hex + ".tmp.keep",
      "credentials.json.bak",
      "settings.json." + hex + ".tmp",
      "credentials.json.00000000000000000000000000000000.tmp",  // fresh: a running save may own it
  };
  // All but the last name are aged, so those survive because of their name and the last because of
  // its age. The fresh one must therefore stay at the end of the list.
  for (const auto& k : kept) plant(k, k != kept.back());
  // A folder of that name is no temporary file of ours (Windows may refuse to
  // age it; then it stays for its age alone).
  const auto folder = dir / "credentials.json.11111111111111111111111111111111.tmp";
  fs::create_directory(folder);
  std::error_code ec;
  // The error code overload keeps a refusal from throwing, and the result is deliberately not
  // checked.
  fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1), ec);

  ASSERT_TRUE(store.set("auth_token", "two").ok());
  auto expected = kept;
  expected.push_back("credentials.json");
  expected.push_back("credentials.json.11111111111111111111111111111111.tmp");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_listing(dir), expected);
  EXPECT_EQ(store.get("api_key"), "one");
  EXPECT_EQ(store.get("auth_token"), "two");
}

TEST_F(Fixture, AnotherUsersValueReadsAsNoValue) {
  // Both stores share one file and differ only in the protector's user, so the marker is present
  // and unsealing is what fails.
  platform::FakeDataProtector other("someone-else");
  CredentialStore theirs([this] { return std::optional<std::string>(home.path()); }, other);
  ASSERT_TRUE(theirs.set("api_key", "theirs").ok());
  EXPECT_EQ(store.get("api_key"), std::nullopt);
  EXPECT_EQ(run("has_api_key"), Json(false));
}

TEST_F(Fixture, PlainAndForeignMembersSurviveAndOutputIsSortedAndIndented) {
  // The text mixes a number, a nested array and a repeated member. A non-string member reads as no
  // value, yet must come through the next save unchanged.
  home.write_store("{\"zeta\": 5, \"api_key\": \"plain-old\", \"b\": [1, {\"x\": null}], \"api_key\": \"plain-later\"}");
  EXPECT_EQ(store.get("api_key"), "plain-later");  // the later duplicate counts
  EXPECT_EQ(store.get("zeta"), std::nullopt);
  // A control character, a quote and a multi-byte character have to survive both sealing and JSON
  // writing.
  ASSERT_TRUE(store.set("auth_token", "t\x01\"\xE4\xB8\xAD").ok());
  std::string text = home.read_store();
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  EXPECT_EQ(text.back(), '}');
  Json f = file();
  EXPECT_EQ(f["api_key"], "plain-later");  // a plain value stays plain
  EXPECT_EQ(f["zeta"], 5);
  EXPECT_EQ(f["b"], Json::parse("[1,{\"x\":null}]"));
  EXPECT_EQ(store.get("auth_token"), "t\x01\"\xE4\xB8\xAD");
  EXPECT_LT(text.find("\"api_key\""), text.find("\"auth_token\""));
  EXPECT_LT(text.find("\"auth_token\""), text.find("\"b\""));
  EXPECT_LT(text.find("\"b\""), text.find("\"zeta\""));
  // Saving over a plain value is what turns it into a protected one; saving a different account
  // did not.
  ASSERT_TRUE(store.set("api_key", "new").ok());
  EXPECT_EQ(file()["api_key"].get<std::string>().rfind(kProtectedMarker, 0), 0u);
}

TEST_F(Fixture, FailedSavesLeaveTheStoreAsItWas) {
  ASSERT_TRUE(store.set("api_key", "one").ok());
  std::string before = home.read_store();

  // The store holds this protector by reference, so the switch takes effect on its next save.
  protector.unavailable = true;
  auto s = store.set("api_key", "two-plain");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("not available"), std::string::npos) << s.error();
  EXPECT_EQ(home.read_store(), before);
  // Protection must work again here, or the next failure could come from sealing instead of from
  // the folder in the way.
  protector.unavailable = false;

  // The store's name taken by a folder: the save fails, nothing is left over.
  std::filesystem::remove(home.store());
  // The inner folder makes the obstacle non-empty, so a simple remove or rename can't clear it
  // away.
  std::filesystem::create_directories(home.store() / "x");
  s = store.set("api_key", "three");
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
  auto it = std::filesystem::directory_iterator(home.store().parent_path());
  EXPECT_EQ(std::distance(it, std::filesystem::directory_iterator()), 1);  // only the folder in the way: the temporary file was removed
}

TEST(CredentialStoreHome, NoHomeFolderMeansNoValueAndAClearSaveError) {
  platform::FakeDataProtector p;
  // An empty home text counts as no home, just like an absent one.
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    CredentialStore store([home] { return home; }, p);
    EXPECT_EQ(store.get("api_key"), std::nullopt);
    auto s = store.set("api_key", "k");
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("no home folder"), std::string::npos);
  }
  // Joining an empty home with the store's folder would give a relative path, so this checks that
  // nothing appeared in the working directory.
  EXPECT_FALSE(std::filesystem::exists(".nalvo"));
}

TEST_F(Fixture, ConcurrentSavesAllLandAndReadersNeverSeeATornFile) {
  constexpr int kRounds = 60;
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!done) {
      std::string t = home.read_store();
      // Empty text is not counted as torn, since the reader may run before the first save has made
      // a file.
      if (!t.empty() && !parse_outside_json(t)) ++bad_reads;
      // Leaves the file closed most of the time: on Windows a file held open
      // can't be replaced, and a save only retries briefly.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        // Each writer uses its own account names, so a save that worked from stale content would
        // drop another writer's member and show up in the final count.
        auto s = store.set("acct_" + std::to_string(w) + "_" + std::to_string(i), "v" + std::to_string(i));
        ASSERT_TRUE(s.ok()) << s.error();
      }
    });
  for (auto& t : writers) t.join();
  // The reader is stopped only after the writers have finished, so it overlaps all their saves,
  // and it is joined before its counter is judged.
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads, 0);
  // Three writers of 60 rounds make 180 members; the last one from writer 2 is "acct_2_59",
  // holding "v59".
  EXPECT_EQ(file().size(), 3u * kRounds);
  EXPECT_EQ(store.get("acct_2_59"), "v59");
}

}  // namespace
}  // namespace nalvo::accounts
