/*
 * Checks that known, empty and unknown action names all get the same error result, with its text
 * and without "data".
 */
#include "cua_actions/dispatch.h"

#include <gtest/gtest.h>

TEST(DispatchNone, EveryActionAnswersThatThereIsNoBackend) {
  for (const char* action : {"screenshot", "click", "", "Nope"}) {
    nlohmann::json r = nalvo::cua_actions::dispatch(action, nlohmann::json::object());
    EXPECT_EQ(r["ok"], false);
    EXPECT_NE(r["error"].get<std::string>().find("no desktop backend"), std::string::npos);
    EXPECT_FALSE(r.contains("data"));
  }
}
