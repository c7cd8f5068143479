#include "platform/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nalvo::platform {
namespace {

// A value the program cannot read as text counts as unset, as on Windows.
TEST(Env, OnlyUtf8ValuesAreSet) {
  struct Case {
    const char* raw;
    std::optional<std::string> read;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", std::nullopt},  // Latin-1
      {"/home/\xFF\xFE", std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::setenv("NALVO_ENV_TEST", c.raw, 1), 0);
    EXPECT_EQ(get_env("NALVO_ENV_TEST"), c.read) << c.raw;
  }
  ::unsetenv("NALVO_ENV_TEST");
  EXPECT_EQ(get_env("NALVO_ENV_TEST"), std::nullopt);
}

}  // namespace
}  // namespace nalvo::platform
