/*
 * Feeds JSON texts to parse_strict_json and checks both outcomes. A table pairs texts with the
 * exact error they must give, so wording and position are fixed together. A second test reads one
 * valid document spread over three lines, follows its tree from members to end positions, then
 * writes it back with compact_json. Columns count bytes up to and including the last one read, and
 * restart on each line.
 */
#include "common/json/strict_reader.h"

#include <string>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

// Text in, the exact error out (what, and where), or "" where it is read.
TEST(StrictJson, ErrorsSayWhatAndWhere) {
  const std::string deep = "[\n" + std::string(4, '[') + "]]]]]";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,\n 2,]", "trailing comma at line 2 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected value at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "EOF while parsing a value at line 1 column 2"},
      {"-x ", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"[1.]", "EOF while parsing a value at line 1 column 4"},  // the byte after the fault was the last
      {"[1.x]", "invalid number at line 1 column 4"},
      {"[1e+x]", "invalid number at line 1 column 5"},
      {"01", "trailing characters at line 1 column 2"},
      {"\"open", "EOF while parsing a string at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {deep, "recursion limit exceeded at line 2 column 4"},
      {"[\"" + std::string(5, '[') + "\"]", ""},
      {" {\"a\":[1,-0.5e+3,\"\\ud83d\\ude00\",true,false,null]}\r\n", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_strict_json(c.text, 4);
    // error() reads the error alternative of a variant and throws when a value is held, so it is
    // called only where parsing failed; a text read against expectation shows as "read" instead.
    if (c.error.empty())
      EXPECT_TRUE(r.ok()) << c.text << " -> " << r.error();
    else
      EXPECT_EQ(r.ok() ? std::string("read") : r.error(), c.error) << c.text;
  }
}

// Members keep their order and repeats, numbers their text, and each value
// where it ended; the compact text writes it all back.
TEST(StrictJson, KeepsTheDocumentAsWritten) {
  auto r = parse_strict_json("{\"b\": 1.50,\n \"a\": [\"x\\ty\", 1e3],\n \"b\": null}", 8);
  ASSERT_TRUE(r.ok()) << r.error();
  const JNode& v = *r;
  // Three, because the second "b" is kept beside the first; a failure stops here, before the
  // indexing below.
  ASSERT_EQ(v.members.size(), 3u);
  EXPECT_EQ(v.members[0].first, "b");
  EXPECT_EQ(v.members[0].second.text, "1.50");
  EXPECT_EQ(v.members[0].second.end.line, 1u);
  EXPECT_EQ(v.members[0].second.end.column, 10u);
  EXPECT_EQ(v.members[1].second.end.line, 2u);
  EXPECT_EQ(v.members[1].second.end.column, 19u);
  EXPECT_EQ(v.members[2].second.kind, JNode::Kind::Null);
  EXPECT_EQ(v.end.line, 3u);
  EXPECT_EQ(v.end.column, 11u);
  // The escape was decoded to a tab and is escaped again, while 1.50 and 1e3 come from their
  // stored text unreformatted.
  EXPECT_EQ(compact_json(v), "{\"b\":1.50,\"a\":[\"x\\ty\",1e3],\"b\":null}");
  EXPECT_EQ(at(v.end), " at line 3 column 11");

  JNode bytes;
  bytes.kind = JNode::Kind::String;
  bytes.text = "\x01\"\xff";  // bytes kept as they are, only controls and quotes escaped
  EXPECT_EQ(compact_json(bytes), "\"\\u0001\\\"\xff\"");
}

}  // namespace
}  // namespace nalvo
