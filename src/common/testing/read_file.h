// A whole file's bytes, for tests that look at what the code wrote.
#pragma once

#include <filesystem>
#include <string>

namespace nalvo::testing {

// Empty when the file cannot be read, so a file not written yet reads as
// nothing rather than failing the test here.
std::string read_file(const std::filesystem::path& path);

}  // namespace nalvo::testing
