// A folder of a test's own: made fresh and empty, removed with its content
// when dropped (a failure to remove is ignored, so a file a test left open
// never fails the test).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nalvo::testing {

class TempDir {
 public:
  // Under the system's temporary folder. `prefix` begins the folder's name;
  // the rest makes it unique to this object, across processes too.
  explicit TempDir(std::string_view prefix = "nalvo-test");
  // Under `parent` instead, for a test that points the temporary folder
  // elsewhere after taking the system's.
  TempDir(const std::filesystem::path& parent, std::string_view prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

  // Writes `bytes` to the file at `relative`, making its folders.
  void write(const std::filesystem::path& relative, std::string_view bytes) const;
  // The bytes of the file at `relative`; empty when it cannot be read.
  std::string read(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace nalvo::testing
