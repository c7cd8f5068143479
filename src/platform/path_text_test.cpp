/*
 * Runs both forms in one build: a table of parent results, then join on bases with and without an
 * ending separator.
 */
#include "platform/path_text.h"

#include <gtest/gtest.h>

namespace nalvo::platform {
namespace {

TEST(PathText, ParentKeepsRootsAndJoinAddsOneSeparator) {
  const PathText posix{'/'}, win{'\\'};
  struct Row {
    const PathText& form;
    std::string path;
    std::optional<std::string> parent;
  };
  // In "ab:\x" the last separator is at index 3, not 2, so it is no drive root and the separator
  // is dropped.
  for (const Row& r : std::vector<Row>{
           {posix, "", std::nullopt},
           {posix, "node", ""},
           {posix, "/node", "/"},
           {posix, "/a/b/node", "/a/b"},
           {posix, "a\\b", ""},
           {win, "C:\\node.exe", "C:\\"},
           {win, "C:/a/node.exe", "C:/a"},
           {win, "C:\\a\\b", "C:\\a"},
           {win, "\\a", "\\"},
           {win, "ab:\\x", "ab:"},
       })
    EXPECT_EQ(r.form.parent(r.path), r.parent) << r.path;
  EXPECT_EQ(posix.join("/a", {"b", "c"}), "/a/b/c");
  EXPECT_EQ(posix.join("/a/", {"b"}), "/a/b");
  // A separator after an empty base would turn a relative path into a rooted one.
  EXPECT_EQ(posix.join("", {"b"}), "b");
  EXPECT_EQ(win.join("C:\\a", {"b", "c"}), "C:\\a\\b\\c");
  EXPECT_EQ(win.join("C:/a/", {"b"}), "C:/a/b");
  EXPECT_EQ(win.join("C:\\", {"b"}), "C:\\b");
}

}  // namespace
}  // namespace nalvo::platform
