#include "common/testing/temp_dir.h"

#include <gtest/gtest.h>

namespace nalvo::testing {
namespace {

namespace fs = std::filesystem;

// Tests of one process run side by side under the same prefix: each needs a
// folder of its own, and nothing of it may stay behind.
TEST(TempDir, FoldersAreOwnAndGoWithEverythingInThem) {
  fs::path first;
  {
    TempDir a("nalvo-temp-dir-test"), b("nalvo-temp-dir-test");
    first = a.path();
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(fs::is_empty(a.path()));
    a.write("deep/er/file.bin", std::string("\x00\xFF\r\n", 4));
    EXPECT_EQ(a.read("deep/er/file.bin"), std::string("\x00\xFF\r\n", 4));
    EXPECT_EQ(a.read("missing"), "");
    TempDir inside(a.path(), "child");
    EXPECT_EQ(inside.path().parent_path(), a.path());
  }
  EXPECT_FALSE(fs::exists(first));
}

}  // namespace
}  // namespace nalvo::testing
