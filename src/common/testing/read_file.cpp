/*
 * Copies a file's stream buffer whole into a string, in binary mode so no line ending is
 * translated.
 */
#include "common/testing/read_file.h"

#include <fstream>
#include <sstream>

namespace nalvo::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace nalvo::testing
