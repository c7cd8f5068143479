#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include "platform/env.h"

namespace nalvo::platform {
namespace {

// A library every process of the system has loaded already, and one of its names.
TEST(DynamicLibrary, FindsWhatALibraryExportsAndNothingElse) {
  const bool win = is_windows();
  auto lib = load_dynamic_library(win ? "kernel32.dll" : "libc.so.6");
  ASSERT_TRUE(lib) << lib.error();
  EXPECT_NE((*lib)->symbol(win ? "GetCurrentProcessId" : "getpid"), nullptr);
  EXPECT_EQ((*lib)->symbol("nalvo_no_such_entry_point"), nullptr);
}

TEST(DynamicLibrary, AMissingFileFailsWithTheSystemsReason) {
  auto lib = load_dynamic_library(is_windows() ? "C:\\nalvo-missing\\none.dll" : "/nalvo-missing/none.so");
  ASSERT_FALSE(lib);
  EXPECT_FALSE(lib.error().empty());
}

#ifdef NALVO_NEEDS_ABSENT_LIBRARY
// A library that is there but needs one the system lacks (as a web view
// library without its compiler's runtime) names what it needs.
TEST(DynamicLibrary, ALibraryThatCannotFindWhatItNeedsNamesIt) {
  auto lib = load_dynamic_library(NALVO_NEEDS_ABSENT_LIBRARY);
  ASSERT_FALSE(lib);
  EXPECT_NE(lib.error().find("it needs nalvo_absent_library.dll, which is not on this system"), std::string::npos)
      << lib.error();
}
#endif

}  // namespace
}  // namespace nalvo::platform
