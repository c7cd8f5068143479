// Runs a function to its end on a new thread with a stack of the given size,
// waiting for it. Fails, with the system's error text, only when the thread
// cannot be created; fn has not run then.
#pragma once

#include <cstddef>
#include <functional>

#include "common/result.h"

namespace nalvo::platform {

Status run_on_thread_with_stack(std::size_t stack_bytes, const char* name, const std::function<void()>& fn);

}  // namespace nalvo::platform
