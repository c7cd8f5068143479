// The window icon: the first image of an icon file (.ico), which holds a
// 32-bit device-independent bitmap, as straight RGBA pixels.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace nalvo::manifest {

struct IconImage {
  int width = 0;
  int height = 0;
  std::string rgba;  // width * height * 4 bytes, top row first
};

// Fails, saying why, when the file is cut short or its first image is not a
// 32-bit bitmap (a PNG entry, fewer bits per pixel).
Result<IconImage> first_icon_image(std::string_view ico);

}  // namespace nalvo::manifest
