// A shared library loaded at run time, and the entry points it exports.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"

namespace nalvo::platform {

class DynamicLibrary {
 public:
  virtual ~DynamicLibrary() = default;
  // The address of an exported name, or nullptr when there is none. Any thread.
  virtual void* symbol(const char* name) const = 0;
};

// Loads the library at `path`, what it needs found beside it (Windows) or by
// the system's own rules. Dropping the object leaves the library loaded, for
// the life of the process, as its code may still run. Fails with the system's
// reason.
Result<std::unique_ptr<DynamicLibrary>> load_dynamic_library(const std::string& path);

}  // namespace nalvo::platform
