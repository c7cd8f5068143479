// A fresh home folder per test, removed afterwards.
#pragma once

#include <filesystem>
#include <string>

#include "common/testing/temp_dir.h"

namespace nalvo::accounts::testing {

// Ties a temporary home folder to the object's lifetime and reaches the store file through one
// path, so reads and writes hit the same `.nalvo/credentials.json`.
class TestHome {
 public:
  std::string path() const { return dir_.path().string(); }
  std::filesystem::path store() const { return dir_ / ".nalvo" / "credentials.json"; }
  std::string read_store() const { return dir_.read(store()); }
  void write_store(const std::string& text) const { dir_.write(store(), text); }

 private:
  nalvo::testing::TempDir dir_{"nalvo-home"};
};

}  // namespace nalvo::accounts::testing
