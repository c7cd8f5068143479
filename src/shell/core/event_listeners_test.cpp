/*
 * Exercises the listener registry through JSON arguments like those a page sends. One test follows
 * listeners from registration to removal and then compares the refusals word for word. The other
 * runs the listen and unlisten calls stored in a fixture file, so that what the registry accepts
 * and what the fixtures hold stay in step.
 */
#include "shell/core/event_listeners.h"

#include <gtest/gtest.h>

#include "common/json/outside.h"
#include "common/testing/read_file.h"

namespace nalvo::shell {
namespace {

using Json = nlohmann::json;

TEST(EventListeners, ListenUnlistenAndArgumentErrors) {
  EventListeners l;
  auto a = l.listen(Json{{"event", "sidecar:message"}, {"handler", 7}});
  auto b = l.listen(Json{{"event", "sidecar:message"}, {"handler", 8}});
  // Without a handler the call is still accepted.
  auto c = l.listen(Json{{"event", "global:abort-cua"}});
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(l.listeners("sidecar:message").size(), 2u);
  EXPECT_FALSE(l.has_listeners("sidecar:other"));

  EXPECT_TRUE(l.unlisten(Json{{"event", "sidecar:message"}, {"eventId", *a}}).ok());
  // No listener has id 999, yet the call succeeds and must leave the remaining listener alone.
  EXPECT_TRUE(l.unlisten(Json{{"event", "sidecar:message"}, {"eventId", 999}}).ok());
  ASSERT_EQ(l.listeners("sidecar:message").size(), 1u);
  // Handler 8 belongs to the second registration, so this proves that the first was removed and
  // not merely that the count fell.
  EXPECT_EQ(l.listeners("sidecar:message")[0].handler, 8u);
  EXPECT_TRUE(l.unlisten(Json{{"event", "sidecar:message"}, {"eventId", *b}}).ok());
  EXPECT_FALSE(l.has_listeners("sidecar:message"));
  // The unlisten calls above named another event, so this listener was still there for clear() to
  // drop.
  l.clear();
  EXPECT_FALSE(l.has_listeners("global:abort-cua"));

  // Errors are compared as whole strings, so a change of wording in the registry has to be made
  // here too. 4294967296 is one more than the largest u32.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {Json{{"handler", 1}}, "invalid args `event` for command `listen`: command listen missing required key event"},
      {Json{{"event", "a b"}, {"handler", 1}},
       "invalid args `event` for command `listen`: event name must include only alphanumeric characters, "
       "`-`, `/`, `:` and `_`"},
      {Json{{"event", ""}, {"handler", 1}},
       "invalid args `event` for command `listen`: event name must include only alphanumeric characters, "
       "`-`, `/`, `:` and `_`"},
      {Json{{"event", "x"}, {"handler", -1}},
       "invalid args `handler` for command `listen`: invalid value: integer `-1`, expected u32"},
      {Json{{"event", "x"}, {"handler", 4294967296}},
       "invalid args `handler` for command `listen`: invalid value: integer `4294967296`, expected u32"},
      {Json{{"event", "x"}, {"handler", "1"}},
       "invalid args `handler` for command `listen`: invalid type: string \"1\", expected u32"},
  };
  for (const auto& c : cases) {
    auto r = l.listen(c.args);
    ASSERT_FALSE(r.ok()) << c.args;
    EXPECT_EQ(r.error(), c.error);
  }
  // Three of the refused calls had a valid name and only a bad handler; none may have left "x"
  // registered.
  EXPECT_FALSE(l.has_listeners("x"));
}

// The listen and unlisten calls as the page sends them (its own tests' fixtures).
TEST(EventListeners, ThePagesCallFixturesAreAccepted) {
  auto commands = parse_outside_json(nalvo::testing::read_file(std::string(NALVO_PROTOCOL_FIXTURES) + "/commands.json"));
  ASSERT_TRUE(commands);
  EventListeners l;
  auto listen = (*commands)["plugin:event|listen"];
  auto id = l.listen(listen);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_TRUE(l.has_listeners(listen["event"].get<std::string>()));
  auto unlisten = (*commands)["plugin:event|unlisten"];
  // The id is given out at run time, so the fixture's own eventId is replaced by the one just
  // answered.
  unlisten["eventId"] = *id;
  ASSERT_TRUE(l.unlisten(unlisten).ok());
  EXPECT_FALSE(l.has_listeners(listen["event"].get<std::string>()));
}

}  // namespace
}  // namespace nalvo::shell
