/*
 * Checks the reader and the replacer on real files: cleanup after a failed rename, the difference
 * between missing and empty, and the exact edge of the size cap.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"

namespace nalvo::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder. dir refers into temp, so temp must be declared first.
struct Folder {
  nalvo::testing::TempDir temp{"nalvo-atomic"};
  const fs::path& dir = temp.path();
};

TEST(AtomicFile, AReplaceThatCannotRenameLeavesNoTemporaryFile) {
  Folder f;
  // A folder with content stands where the file should go: no system renames a
  // file over it.
  fs::create_directories(f.dir / "target" / "x");
  auto s = replace_file_atomically(f.dir / "target", "content");
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
  // The listing holds every entry left in the folder, so a forgotten temporary file would appear
  // beside "target".
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(f.dir)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<fs::path>{"target"});
}

TEST(AtomicFile, ReadSmallFileTellsMissingFromEmptyAndCapsTheSize) {
  Folder f;
  auto missing = read_small_file(f.dir / "none", 10);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing.value(), std::nullopt);
  // A missing parent folder counts as a missing file too, not as an error.
  auto no_folder = read_small_file(f.dir / "no-folder" / "none", 10);
  ASSERT_TRUE(no_folder.ok()) << no_folder.error();
  EXPECT_EQ(no_folder.value(), std::nullopt);

  ASSERT_TRUE(replace_file_atomically(f.dir / "empty", "").ok());
  auto empty = read_small_file(f.dir / "empty", 10);
  ASSERT_TRUE(empty.ok()) << empty.error();
  // An empty file gives an empty string, which is distinct from the nullopt of a missing one.
  EXPECT_EQ(empty.value(), std::string());

  ASSERT_TRUE(replace_file_atomically(f.dir / "ten", "0123456789").ok());
  // The cap is inclusive: 10 bytes pass a cap of 10 and fail a cap of 9.
  auto at_cap = read_small_file(f.dir / "ten", 10);
  ASSERT_TRUE(at_cap.ok()) << at_cap.error();
  EXPECT_EQ(at_cap.value(), "0123456789");
  auto over = read_small_file(f.dir / "ten", 9);
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().find("larger than 9 bytes"), std::string::npos) << over.error();
}

}  // namespace
}  // namespace nalvo::platform
