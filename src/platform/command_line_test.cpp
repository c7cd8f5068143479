#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace nalvo::platform {
namespace {

TEST(CommandLine, QuotesByTheUsualRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},                  // bare: its backslashes stay single
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},     // quoted: the last one doubled before the quote
      {"a\\\"b", "\"a\\\\\\\"b\""},                // backslashes before a quote doubled, plus one
      {"a\\\\b c", "\"a\\\\b c\""},                // backslashes not before a quote stay
      {"\xE4\xBD\xA0 \xE5\xA5\xBD", "\"\xE4\xBD\xA0 \xE5\xA5\xBD\""},
      {"a&b|c^d", "a&b|c^d"},                     // the C runtime gives these no meaning
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_windows_arg(in), out) << in;
  EXPECT_EQ(build_command_line("powershell", {"-Command", "echo 1"}), "powershell -Command \"echo 1\"");
  EXPECT_EQ(build_command_line("C:\\Program Files\\n.exe", {}), "\"C:\\Program Files\\n.exe\"");
}

}  // namespace
}  // namespace nalvo::platform
