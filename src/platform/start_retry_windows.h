// Process start on Windows: CreateProcessW fails now and then with
// ERROR_INTERNAL_ERROR on a busy machine (seen under Wine), where the same
// call a moment later starts the program. Only that code is tried again:
// any other failure is the answer.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>

namespace nalvo::platform {

inline constexpr int kProcessStartTries = 3;

// Calls `start` (a CreateProcessW call: TRUE, or FALSE with GetLastError set)
// up to kProcessStartTries times while it fails with ERROR_INTERNAL_ERROR,
// waiting `pause` between tries. 0 once started, else the last error code.
DWORD start_process_retrying(const std::function<BOOL()>& start,
                             std::chrono::milliseconds pause = std::chrono::milliseconds(100));

}  // namespace nalvo::platform
