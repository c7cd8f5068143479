/*
 * Makes a uniquely named folder on construction and removes it on destruction; reads and writes in
 * between take paths relative to it.
 */
#include "common/testing/temp_dir.h"

#include <atomic>
#include <fstream>
#include <random>

#include "common/testing/read_file.h"

namespace nalvo::testing {
namespace fs = std::filesystem;

namespace {

// A random part tells processes apart, the count the folders of one process.
std::string unique_suffix() {
  // Drawn once per process, so its folders differ by the count alone: the first ends in "-0", the
  // next in "-1".
  static const std::string process = [] {
    std::random_device rd;
    return std::to_string(rd()) + std::to_string(rd());
  }();
  static std::atomic<unsigned> count{0};
  return "-" + process + "-" + std::to_string(count.fetch_add(1));
}

}  // namespace

TempDir::TempDir(std::string_view prefix) : TempDir(fs::temp_directory_path(), prefix) {}

TempDir::TempDir(const fs::path& parent, std::string_view prefix)
    : path_(parent / (std::string(prefix) + unique_suffix())) {
  // The error code keeps a failed removal from throwing; create_directories has none, so a folder
  // that cannot be made throws here.
  std::error_code ec;
  fs::remove_all(path_, ec);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempDir::write(const fs::path& relative, std::string_view bytes) const {
  fs::create_directories((path_ / relative).parent_path());
  std::ofstream(path_ / relative, std::ios::binary) << bytes;
}

std::string TempDir::read(const fs::path& relative) const { return read_file(path_ / relative); }

}  // namespace nalvo::testing
