// A fresh home folder per test, removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace nalvo::accounts::testing {

class TestHome {
 public:
  TestHome() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("nalvo-home-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  ~TestHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path() const { return dir_.string(); }
  std::filesystem::path store() const { return dir_ / ".nalvo" / "credentials.json"; }
  std::string read_store() const {
    std::ifstream in(store(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write_store(const std::string& text) const {
    std::filesystem::create_directories(store().parent_path());
    std::ofstream(store(), std::ios::binary) << text;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace nalvo::accounts::testing
