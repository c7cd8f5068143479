// The screenshot's picture: the reduction of large captures, the PNG file and
// its Base64 data URL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "cua_actions/windows/desktop_port.h"

namespace nalvo::cua_actions::windows {

// 1 for a longer side up to 2200 pixels, 2 up to 7679, 4 from 7680 on.
int reduction_factor(ScreenSize screen);
// The picture's size after reduction: each side divided, rounded down, at
// least 1.
ScreenSize picture_size(ScreenSize screen);

// A capture of screen.width x screen.height blue-green-red-unused pixels to
// picture pixels (red, green, blue, alpha 255), each the rounded-down mean of
// its f x f block; capture columns and rows beyond picture x f are unused.
std::vector<std::uint8_t> reduce_to_rgba(const std::uint8_t* bgrx, ScreenSize screen);

// A PNG file (colour type RGBA, bit depth 8, no interlace) of the picture.
// Fails with "PNG encoding failed: " and the encoder's reason. Up to
// `workers` threads encode it (0: one per core); the bytes are the same
// whatever their number.
Result<std::string> encode_png(const std::uint8_t* rgba, int width, int height, int workers = 0);

// The screenshot's PNG straight from the capture: reduction, colour order and
// encoding in one pass over the rows, with no full-size picture in between.
// The same bytes as encode_png(reduce_to_rgba(...)).
Result<std::string> encode_capture_png(const std::uint8_t* bgrx, ScreenSize screen, int workers = 0);

// The screenshot's data URL: "data:image/png;base64," and the Base64 text of
// the file encode_capture_png makes, written as its bands are done, with no
// whole file in between.
Result<std::string> encode_capture_data_url(const std::uint8_t* bgrx, ScreenSize screen, int workers = 0);

}  // namespace nalvo::cua_actions::windows
