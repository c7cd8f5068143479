#include "app_launcher.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace kinevo::test {
namespace {

// Order matters here: "apple" occurs in the identifiers of both Finder and Safari, and the earlier
// entry has to win. The entry with pid 106 has neither name nor identifier, so no request can
// match it. The literal before "diteur" is split because d is a hex digit and would otherwise be
// read into the escape.
Json running_apps() {
  return Json::array({
      {{"localizedName", "Finder"}, {"bundleIdentifier", "com.apple.finder"}, {"processIdentifier", 101}},
      {{"bundleIdentifier", "com.example.nameless"}, {"processIdentifier", 102}},
      {{"localizedName", "Caf\xC3\xA9" " Notes"}, {"bundleIdentifier", "org.cafe.notes"}, {"processIdentifier", 103}},
      {{"localizedName", "Safari"}, {"bundleIdentifier", "com.apple.Safari"}, {"processIdentifier", 104}},
      {{"localizedName", "\xC3\x89" "diteur"}, {"processIdentifier", 105}},
      {{"processIdentifier", 106}},
  });
}

// True accepts each launch, false refuses each one, and an array accepts just the names it lists.
Json launcher_config(Json accepts = true) {
  Json c = default_config();
  c["runningApplications"] = running_apps();
  c["launchAccepts"] = std::move(accepts);
  return c;
}

TEST(KinevoOpenApp, LaunchesWaitsASecondAndReportsTheFirstMatch) {
  struct Case {
    std::string requested;
    Json app_name;
    Json pid;
  };
  const Case cases[] = {
      {"safari", "Safari", 104},              // any letter case
      {"COM.APPLE.SAFARI", "Safari", 104},    // by bundle identifier
      {"apple", "Finder", 101},               // an earlier identifier match wins over later names
      {"nameless", "nameless", 102},          // matched by identifier, no name: the requested text
      {"Cafe" "\xCC\x81", "Caf\xC3\xA9" " Notes", 103},  // canonically equivalent
      {"\xC3\x89" "DITEUR", "\xC3\x89" "diteur", 105},  // full lower-casing
      {"/Applications/Safari.app", "/Applications/Safari.app", nullptr},
      {"", "", nullptr},  // an empty name is contained in nothing
  };
  for (const Case& c : cases) {
    auto out = run(action("open_app", {{"app_name", c.requested}}), launcher_config());
    EXPECT_EQ(out.result, ok_data({{"app_name", c.app_name}, {"pid", c.pid}})) << c.requested;
    EXPECT_EQ(out.events, (std::vector<Json>{{{"op", "launch"}, {"name", c.requested}, {"accepted", true}},
                                             sleep_us(1000000)}))
        << c.requested;
  }
}

TEST(KinevoOpenApp, ARefusedLaunchFailsWithoutWaiting) {
  // "Nope" is not in the list of accepted names, so the launch is recorded as refused and no sleep
  // event follows.
  auto out = run(action("open_app", {{"app_name", "Nope"}}), launcher_config(Json::array({"Safari"})));
  EXPECT_EQ(out.result, failure("Failed to launch application: Nope"));
  EXPECT_EQ(out.events, (std::vector<Json>{{{"op", "launch"}, {"name", "Nope"}, {"accepted", false}}}));

  auto empty = run(action("open_app", {{"app_name", ""}}), launcher_config(false));
  EXPECT_EQ(empty.result, failure("Failed to launch application: "));
}

TEST(KinevoOpenApp, TheNameMustBeAString) {
  for (const Json& p : {Json::object(), Json{{"app_name", nullptr}}, Json{{"app_name", 5}}, Json{{"app_name", true}}}) {
    auto out = run(action("open_app", p), launcher_config());
    EXPECT_EQ(out.result, failure("Missing required param: app_name")) << p;
    EXPECT_TRUE(out.events.empty());
  }
  // Here the action has no parameters object at all, unlike the empty object in the loop.
  EXPECT_EQ(run(Json{{"action", "open_app"}}, launcher_config()).result, failure("Missing required param: app_name"));
}

}  // namespace
}  // namespace kinevo::test
