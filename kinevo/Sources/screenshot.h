// "screenshot": the main display as a PNG data URL, halved or quartered when
// large.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/platform.h"
#include "types.h"

namespace kinevo {

// 1 for a longer side up to 2200 pixels, 2 up to 7679, 4 from 7680 on.
int reduction_factor(std::int64_t width, std::int64_t height);

ActionResponse handleScreenshot(Platform& platform);

}  // namespace kinevo
